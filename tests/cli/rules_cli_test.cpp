// velmora-cli rules: a data directory's own routing rules added, listed, moved, removed and asked
// about; malformed lines and lines the core refuses are named by number and nothing is added;
// no change while the window runs on the same directory.
#include <gtest/gtest.h>

#include "app/servers_store.h"
#include "base/texts.h"
#include "platform/file_lock.h"
#include "support/core_fixtures.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::RunCli;
using test::TempDir;

std::string Rules(const TempDir& dir, const std::string& rest) {
  return "rules --data-dir \"" + (dir / "data").string() + "\" " + rest;
}

TEST(RulesCli, AddsListsMovesRemovesAndTellsWhichRuleCatches) {
  TempDir dir;
  // Four lines but only two rules: the comment and the blank line are skipped. The leading "off"
  // stores a rule that is listed but not applied.
  test::WriteFileBytes(dir / "paste.txt", "# my rules\nblock full:ads.bank.ru\n\noff proxy 10.0.0.0/8\n");
  test::CliResult r = RunCli(Rules(dir, "add direct domain:Bank.RU"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = RunCli(Rules(dir, "add - <\"" + (dir / "paste.txt").string() + "\""));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Two rules came from the paste, and with the one added before it the list now holds three.
  EXPECT_EQ(r.out, Message(TextId::CliRulesAdded, 2, 3).Ru() + "\n");

  r = RunCli(Rules(dir, "list"));
  // Matching text is stored in lower case: Bank.RU was typed, bank.ru is listed.
  EXPECT_EQ(r.out, "1. direct domain:bank.ru\n2. block full:ads.bank.ru\n3. off proxy 10.0.0.0/8\n");
  // The broader rule first: the block below it no longer catches its host.
  EXPECT_EQ(RunCli(Rules(dir, "test ads.bank.ru")).out, Message(TextId::VerdictUser, 1).Ru() + "direct domain:bank.ru\n");
  EXPECT_EQ(RunCli(Rules(dir, "move 2 1")).exit_code, 0);
  EXPECT_EQ(RunCli(Rules(dir, "test ads.bank.ru")).out, Message(TextId::VerdictUser, 1).Ru() + "block full:ads.bank.ru\n");
  // In English when asked, with the same shape.
  EXPECT_EQ(RunCli("--lang en " + Rules(dir, "test ads.bank.ru")).out, "Rule 1: block full:ads.bank.ru\n");
  // Switched off: the preset decides (a private address goes direct).
  EXPECT_EQ(RunCli(Rules(dir, "test 10.1.2.3")).out,
            Message(TextId::VerdictPreset, "mixed").Ru() + " — direct (geoip:private)\n");

  r = RunCli(Rules(dir, "remove 3"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Message(TextId::CliRuleRemoved, "off proxy 10.0.0.0/8").Ru() + "\n");
  // Export leaves out the numbers and keeps the order that the move produced, block first.
  EXPECT_EQ(RunCli(Rules(dir, "export")).out, "block full:ads.bank.ru\ndirect domain:bank.ru\n");
  // Two rules are left, so 3 is past the end, and numbering starts at 1, so 0 is no position
  // either. Both give exit code 1; an unknown subcommand gives 2.
  EXPECT_EQ(RunCli(Rules(dir, "remove 3")).exit_code, 1);
  EXPECT_EQ(RunCli(Rules(dir, "move 0 1")).exit_code, 1);
  EXPECT_EQ(RunCli(Rules(dir, "frobnicate")).exit_code, 2);
}

TEST(RulesCli, MalformedLinesAreNamedAndNothingIsAdded) {
  TempDir dir;
  ASSERT_EQ(RunCli(Rules(dir, "add direct domain:bank.ru")).exit_code, 0);
  const std::string before = test::ReadFileBytes(dir / "data" / "servers.json");
  test::WriteFileBytes(dir / "paste.txt", "direct domain:ok.example\nsend x.example\ndirect 10.0.0.0/40\nblock full:ok2.example\n");
  test::CliResult r = RunCli(Rules(dir, "add - <\"" + (dir / "paste.txt").string() + "\""));
  EXPECT_EQ(r.exit_code, 1);
  const auto line = [](int n, const Message& why) {
    return "velmora-cli: " + Message(TextId::CliRuleLineRefused, n, why).Ru() + "\n";
  };
  // The whole of standard error is compared, so both bad lines must be reported in order, not just
  // the first.
  EXPECT_EQ(r.err, line(2, Message(TextId::RuleErrUnknownAction, "send")) +
                       line(3, Message(TextId::RuleErrBadAddress, "10.0.0.0/40")) + "velmora-cli: " +
                       Message(TextId::CliNoRuleAdded).Ru() + "\n");
  EXPECT_EQ(test::ReadFileBytes(dir / "data" / "servers.json"), before);
}

TEST(RulesCli, ACoreWithoutProcessMatchingRefusesApplicationRulesWithItsReason) {
  // The same rule goes to both fake cores; "good" accepting it shows that the refusal comes from
  // the core and not from the rule's syntax.
  for (const char* behaviour : {"no_process", "good"}) {
    TempDir dir;
    test::MakeFakeCore(dir / "data", behaviour);  // data/core/xray: the client's second place
    test::CliResult r = RunCli(Rules(dir, "add direct app:steam"));
    if (std::string(behaviour) == "good") {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    // The core's own words inside the catalogue's sentence.
    const Message why(TextId::RuleErrCoreLacksApps, "app/router: this rule has no effective fields");
    EXPECT_EQ(r.err, "velmora-cli: " + Message(TextId::CliRuleLineRefused, 1, why).Ru() + "\nvelmora-cli: " +
                         Message(TextId::CliNoRuleAdded).Ru() + "\n");
  }
}

TEST(RulesCli, TheCoreRefusesACategoryItsDatabaseLacks) {
  if (!test::HaveV2rayCore()) GTEST_SKIP() << "no v2ray stand-in core on this system";
  TempDir dir;
  test::MakeV2rayCore(dir / "data");
  // A category the database has is accepted first, so the refusal that follows can be put down to
  // the missing list.
  EXPECT_EQ(RunCli(Rules(dir, "add direct geosite:category-ru")).exit_code, 0);
  test::CliResult r = RunCli(Rules(dir, "add direct geosite:no-such-list"));
  EXPECT_EQ(r.exit_code, 1);
  // The core's exact wording isn't pinned: the catalogue's sentence is searched for with no reason
  // filled in, and the list's name separately.
  const std::string refused = Message(TextId::CliRuleLineRefused, 1, Message(TextId::RuleErrCoreRefused, "")).Ru();
  EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no-such-list"), std::string::npos) << r.err;
}

TEST(RulesCli, NoChangeWhileTheWindowRunsOnTheDirectory) {
  TempDir dir;
  const auto data = dir / "data";
  std::filesystem::create_directories(data);
  platform::FileLock window;
  // The lock belongs to this test process and stays held while `window` is in scope, so the
  // command meets it as it would a running client.
  ASSERT_EQ(platform::HoldClientRunningLock(data, window, 0), platform::LockResult::Held);
  test::CliResult r = RunCli(Rules(dir, "add direct domain:bank.ru"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(Message(TextId::CliClientRunning, data.string(), Message(TextId::CliRulesUnchanged),
                               Message(TextId::CliRulesInWindow))
                           .Ru()),
            std::string::npos)
      << r.err;
  // The refusal has to come before anything is saved: the directory started empty and must still
  // have no servers.json.
  EXPECT_FALSE(std::filesystem::exists(data / "servers.json"));
  EXPECT_EQ(RunCli(Rules(dir, "list")).exit_code, 0);  // reading is fine
}

}  // namespace
}  // namespace velmora
