// velmora-cli store check: how the client reads a servers.json, including damaged and legacy files.
#include <gtest/gtest.h>

#include "app/servers_store.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

// Writes a servers.json byte by byte, runs store check on it and compares the printed text with
// what the store's own parser and serializer make of it. The exit code is 0 even for a damaged
// file; only a faulty command line gives 2.
TEST(CliStoreCheck, LegacyArrayBecomesActiveObject) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "servers.json", R"([{"name":"A","url":"vless://a@h:1"}])");
  const auto r = test::RunCli("store check " + (dir / "servers.json").make_preferred().string());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  bool parsed = false;
  // The output is parsed back instead of compared as text, so the test does not depend on how
  // members are laid out.
  const StoredState s = ParseServersText(r.out, &parsed);
  ASSERT_TRUE(parsed) << r.out;
  EXPECT_EQ(s.expire, "АКТИВНА");
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_EQ(s.nodes[0].url, "vless://a@h:1");
  // The input began with a bracket; a brace here proves that the object form was printed.
  EXPECT_EQ(r.out.front(), '{');
}

TEST(CliStoreCheck, DamagedFileShowsInitialStateAndIsLeftAlone) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "servers.json", "{\"servers\": [");
  const auto r = test::RunCli("store check " + (dir / "servers.json").make_preferred().string());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, SerializeServers(StoredState{}) + "\n");
  // The check only reads: the truncated text must still be there byte for byte.
  EXPECT_EQ(test::ReadFileBytes(dir / "servers.json"), "{\"servers\": [");
}

TEST(CliStoreCheck, UsageErrors) {
  for (const char* args : {"store", "store check", "store fix x", "no-such-command"}) {
    const auto r = test::RunCli(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    EXPECT_NE(r.err.find("velmora-cli: "), std::string::npos) << args;
  }
  const auto v = test::RunCli("--version");
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "velmora-cli 2.0.2\n");
}

}  // namespace
}  // namespace velmora
