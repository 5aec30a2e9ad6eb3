// velmora-cli import-to and nodes: keys and a loopback subscription added to a data directory's
// list without the window, then listed without their credentials.
#include <gtest/gtest.h>

#include "app/servers_store.h"
#include "base/texts.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::RunCli;
using test::TempDir;

// Runs velmora-cli against a fresh temporary data directory and checks three things: the exit
// code, the printed text and the servers.json left behind. Dir names a data folder under the
// temporary directory that the tests don't create themselves, and successive commands share state
// only through it, so their order within a test matters. Keys come straight from the command line,
// while a subscription is fetched from a scripted loopback server whose reply is swapped midway to
// make the download fail.
std::string Dir(const TempDir& dir) { return (dir / "data").string(); }

TEST(NodesCli, ImportToAddsKeysOnceAndNodesListsThem) {
  TempDir dir;
  test::CliResult r = RunCli("import-to --data-dir " + Dir(dir) + " trojan://secret1@127.0.0.1:443#Alpha");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Добавлено ключей: 1\n");
  // The identical key again is a duplicate: the count is 0, the exit code turns to 1, and the
  // store below still holds one node.
  r = RunCli("import-to --data-dir " + Dir(dir) + " trojan://secret1@127.0.0.1:443#Alpha");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Добавлено ключей: 0\n");

  const StoredState stored = LoadServers(dir / "data" / "servers.json");
  ASSERT_EQ(stored.nodes.size(), 1u);
  EXPECT_EQ(stored.nodes[0].source, "manual");
  EXPECT_NE(stored.nodes[0].ping, -2);  // measured before the save (nothing answers here)

  r = RunCli("nodes --data-dir " + Dir(dir));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Message(TextId::CliNodesSubscription, Message(TextId::ExpireManual)).Ru() +
                       "\n>   OFF\tAlpha\tmanual\n" + Message(TextId::CliNodesCount, 1).Ru() + "\n");
  EXPECT_EQ(r.out.find("secret1"), std::string::npos);
}

TEST(NodesCli, ImportToDownloadsAndMergesASubscription) {
  test::LoopbackHttpServer server;
  test::ScriptedResponse body;
  body.body = "trojan://s1@127.0.0.1:443#One\ntrojan://s2@127.0.0.1:444#Two\n";
  server.Route("/sub", body);
  TempDir dir;
  test::CliResult r = RunCli("import-to --data-dir " + Dir(dir) + " " + server.Url("/sub"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Узлов загружено: 2.\n");
  const StoredState stored = LoadServers(dir / "data" / "servers.json");
  // ASSERT rather than EXPECT, because nodes[1] is read below and would be out of range with fewer
  // than two entries.
  ASSERT_EQ(stored.nodes.size(), 2u);
  EXPECT_EQ(stored.sub_url, server.Url("/sub"));
  EXPECT_EQ(stored.expire, "АКТИВНА");
  EXPECT_EQ(stored.nodes[1].name, "Two");

  r = RunCli("nodes --data-dir " + Dir(dir));
  // rfind with position 0 can match only at the start, so a result of 0 means the output begins
  // with this line.
  EXPECT_EQ(r.out.rfind(Message(TextId::CliNodesSubscription, Message(TextId::ExpireActive)).Ru() + "\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("\tTwo\tsub\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Message(TextId::CliNodesCount, 2).Ru() + "\n"), std::string::npos) << r.out;

  // A failing download leaves the stored nodes as they were; the subscription records why.
  server.Route("/sub", test::ScriptedResponse{.status = 500});
  r = RunCli("import-to --data-dir " + Dir(dir) + " " + server.Url("/sub"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Ошибка: Сервер подписки ответил HTTP 500\n");
  const StoredState after = LoadServers(dir / "data" / "servers.json");
  EXPECT_EQ(after.nodes, stored.nodes);
  // Importing the same URL again must reuse the stored subscription, not add a second one.
  ASSERT_EQ(after.subscriptions.size(), 1u);
  EXPECT_EQ(after.subscriptions[0].error.Ru(), Message(TextId::SubscriptionHttpStatus, 500).Ru());
  // A failed attempt sets the error but must not move the time of the last update.
  EXPECT_EQ(after.subscriptions[0].updated_at, stored.subscriptions[0].updated_at);
}

TEST(NodesCli, UsageFaults) {
  EXPECT_EQ(RunCli("import-to").exit_code, 2);
  EXPECT_EQ(RunCli("import-to --data-dir").exit_code, 2);
  EXPECT_EQ(RunCli("nodes extra").exit_code, 2);
}

}  // namespace
}  // namespace velmora
