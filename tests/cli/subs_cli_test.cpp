// velmora-cli subs against a loopback provider: a file of today listed as its one subscription,
// add with its choices, refresh by id and all, remove with the nodes, and the refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/servers_store.h"
#include "base/texts.h"
#include "platform/file_lock.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::RunCli;
using test::TempDir;

// Takes subscriptions through their life against a scripted loopback provider: an older
// single-subscription file is listed, a second one is added, both are refreshed, one fails and one
// is removed. Subs builds the command line, List scripts a reply, and LastHeaderOfB reads back
// what the provider was sent. The steps of the main test depend on each other, since ids, nodes
// and the anonymous identifier carry over through the data directory. The second test covers
// refusals, exit code 1, and usage faults, exit code 2.
std::string Subs(const TempDir& dir, const std::string& rest) { return "subs --data-dir " + (dir / "data").string() + " " + rest; }

test::ScriptedResponse List(const std::string& body, test::HeaderList headers = {}) {
  test::ScriptedResponse r;
  r.body = body;
  r.headers = std::move(headers);
  return r;
}

// The header of the last request /b received.
std::string LastHeaderOfB(const test::LoopbackHttpServer& server, const std::string& name) {
  // Later requests overwrite earlier ones, so the last one wins; the result stays empty if /b was
  // never requested.
  std::string value;
  for (const test::RecordedRequest& request : server.Requests()) {
    if (request.target == "/b") value = request.Header(name);
  }
  return value;
}

TEST(SubsCli, ListAddRefreshRemove) {
  test::LoopbackHttpServer server;
  // The header gives upload and download but no total, so after the refresh the list shows 10 and
  // 20 while total stays null.
  server.Route("/a", List("trojan://s1@127.0.0.1:443#One\n", {{"subscription-userinfo", "upload=10; download=20"}}));
  server.Route("/b", List("trojan://s2@127.0.0.1:444#Two\ntrojan://s3@127.0.0.1:445#Three\n"));
  TempDir dir;
  std::filesystem::create_directories(dir / "data");
  // Today's file: one subscription in sub_url.
  test::WriteFileBytes(dir / "data" / "servers.json",
                       R"({"servers":[{"name":"Old","url":"trojan://s0@127.0.0.1:443#Old","source":"sub"}],)"
                       R"("sub_url":")" + server.Url("/a") + R"(","sub_name":"Home","expire":"АКТИВНА"})");
  test::CliResult r = RunCli(Subs(dir, "list"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 1u);
  // The old file stores no id, yet its subscription is listed as "1", and the next one added gets
  // "2".
  EXPECT_EQ(list[0]["id"], "1");
  EXPECT_EQ(list[0]["name"], "Home");
  EXPECT_EQ(list[0]["nodes"], 1);
  EXPECT_TRUE(list[0]["total"].is_null());
  // Nothing in the old file sets an interval, and 24 hours is reported.
  EXPECT_EQ(list[0]["interval_hours"], 24);

  r = RunCli(Subs(dir, "add " + server.Url("/b") + " --name Work --every 6 --headers anonymous"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "2\tУзлов загружено: 2.\n");
  const std::string anon_id = LastHeaderOfB(server, "x-hwid");
  // Kept to compare with the header sent by the later refresh, which must carry the same
  // identifier.
  EXPECT_EQ(anon_id.size(), 32u);
  EXPECT_EQ(RunCli(Subs(dir, "add " + server.Url("/b"))).exit_code, 1);  // listed already

  r = RunCli(Subs(dir, "refresh --all"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // One line per subscription: id, tab, outcome.
  EXPECT_EQ(r.out, "1\tУзлов: 1\n2\tУзлов: 2\n");
  list = nlohmann::json::parse(RunCli(Subs(dir, "list")).out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["upload"], 10);
  EXPECT_EQ(list[0]["download"], 20);
  EXPECT_TRUE(list[0]["total"].is_null());
  EXPECT_EQ(list[1]["name"], "Work");
  EXPECT_EQ(list[1]["every_hours"], 6);
  EXPECT_EQ(list[1]["headers"], "anonymous");
  EXPECT_EQ(LastHeaderOfB(server, "x-hwid"), anon_id);  // kept across refreshes

  // Only /a fails now. Its node must outlive the failed refresh, which the check for "One" after
  // the removal confirms.
  server.Route("/a", test::ScriptedResponse{.status = 502});
  r = RunCli(Subs(dir, "refresh 1"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "1\tОшибка: Сервер подписки ответил HTTP 502\n");

  r = RunCli(Subs(dir, "remove 2"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const StoredState stored = LoadServers(dir / "data" / "servers.json");
  ASSERT_EQ(stored.subscriptions.size(), 1u);
  // Two and Three went with subscription 2, and Old was replaced by One in the successful refresh,
  // so a single node is left.
  ASSERT_EQ(stored.nodes.size(), 1u);
  EXPECT_EQ(stored.nodes[0].name, "One");
  EXPECT_EQ(stored.sub_url, server.Url("/a"));
}

TEST(SubsCli, RefusalsAndUsageFaults) {
  TempDir dir;
  const auto data = dir / "data";
  std::filesystem::create_directories(data);
  test::CliResult r = RunCli(Subs(dir, "remove 7"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(Message(TextId::SubNotFound, 7).Ru()), std::string::npos) << r.err;
  // An unsupported scheme is refused with 1, whereas the malformed command lines below give 2.
  r = RunCli(Subs(dir, "add ftp://x"));
  EXPECT_EQ(r.exit_code, 1);
  // Options are tied to their subcommand: --all isn't taken by remove, nor --name by refresh. A
  // negative interval and an unknown headers choice are usage faults too.
  for (const char* words : {"", "list extra", "add", "refresh", "remove --all", "add http://x --every -1",
                            "add http://x --headers loud", "refresh 1 --name N"}) {
    EXPECT_EQ(RunCli(Subs(dir, words)).exit_code, 2) << words;
  }
  platform::FileLock window;
  ASSERT_EQ(platform::HoldClientRunningLock(data, window, 0), platform::LockResult::Held);
  r = RunCli(Subs(dir, "add http://127.0.0.1:9/sub"));
  EXPECT_EQ(r.exit_code, 1);
  // Exit code 1 is shared with other refusals, such as the unknown id above, so the message is
  // needed to show that the lock was the reason.
  EXPECT_NE(r.err.find(Message(TextId::CliClientRunning, data.string(), Message(TextId::CliSubsUnchanged),
                               Message(TextId::CliSubsInWindow))
                           .Ru()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(RunCli(Subs(dir, "list")).exit_code, 0);  // reading is fine
}

}  // namespace
}  // namespace velmora
