// velmora-cli's language: --lang picks the words of its messages, never its JSON keys, shapes or
// exit codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/texts.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using Json = nlohmann::json;

std::string Arg(const std::filesystem::path& p) { return std::filesystem::path(p).make_preferred().string(); }

// The same command in both languages: the exit code and every JSON key agree, the message values
// are the catalogue's in each language.
TEST(CliLanguage, MessagesFollowLangAndNothingElseChanges) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "empty.txt", "");
  test::WriteFileBytes(dir / "keys.txt", "vless://broken\n");
  struct Case {
    std::string args;
    std::string ru, en;  // what standard output holds
  };
  const Case cases[] = {
      {"explain " + Arg(dir / "empty.txt"), Message(TextId::CoreNoDetails).Ru(), Message(TextId::CoreNoDetails).En()},
      {"parse vless://broken", Message(TextId::LinkNoPort).Ru(), Message(TextId::LinkNoPort).En()},
  };
  for (const Case& c : cases) {
    const auto ru = test::RunCli("--lang ru " + c.args);
    const auto en = test::RunCli(c.args + " --lang en");
    EXPECT_EQ(ru.exit_code, en.exit_code) << c.args;
    EXPECT_NE(ru.out.find(c.ru), std::string::npos) << c.args << ": " << ru.out;
    EXPECT_NE(en.out.find(c.en), std::string::npos) << c.args << ": " << en.out;
  }
  // JSON: the same keys and shapes, the words in the language chosen.
  const auto ru = test::RunCli("--lang ru import " + Arg(dir / "keys.txt"));
  const auto en = test::RunCli("--lang en import " + Arg(dir / "keys.txt"));
  const Json ru_json = Json::parse(ru.out, nullptr, false), en_json = Json::parse(en.out, nullptr, false);
  ASSERT_TRUE(ru_json.is_object()) << ru.out;
  ASSERT_TRUE(en_json.is_object()) << en.out;
  ASSERT_EQ(ru_json["errors"].size(), 1u);
  ASSERT_EQ(en_json["errors"].size(), 1u);
  for (auto it = ru_json.begin(); it != ru_json.end(); ++it) EXPECT_TRUE(en_json.contains(it.key())) << it.key();
  EXPECT_EQ(ru_json.size(), en_json.size());
  EXPECT_NE(ru_json["errors"][0].get<std::string>().find(Message(TextId::LinkNoPort).Ru()), std::string::npos);
  EXPECT_NE(en_json["errors"][0].get<std::string>().find(Message(TextId::LinkNoPort).En()), std::string::npos);

  // Only ru and en are languages; anything else is a fault of the command line.
  for (const char* bad : {"--lang de explain -", "--lang", "explain --lang"}) {
    EXPECT_EQ(test::RunCli(bad).exit_code, 2) << bad;
  }
}

// The tool's own lines (help, usage faults, the inputs it cannot read, the node count) follow
// --lang too, with the same exit code in both languages.
TEST(CliLanguage, CommandLineFaultsAndHelpFollowLang) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "empty.txt", "");
  const std::string missing = Arg(dir / "missing.txt"), empty = Arg(dir / "empty.txt");
  struct Case {
    std::string args;
    Message said;  // what the output holds (standard output or error)
  };
  const Case cases[] = {
      {"help", Message(TextId::CliUsage, "velmora-cli COMMAND [ARGS]")},
      {"help", Message(TextId::CliAboutNodes)},
      {"bogus", Message(TextId::CliUnknownCommand, "bogus")},
      {"nodes extra", Message(TextId::CliUsage, "nodes [--data-dir DIR]")},
      {"fetch --port", Message(TextId::CliMissingValue, "--port")},
      {"ping --method udp k", Message(TextId::CliMethodValue)},
      {"parse --key-file " + missing, Message(TextId::CliCannotReadKeyFile, missing, "")},
      {"parse --key-file " + empty, Message(TextId::CliNoKeyInFile, empty)},
      {"nodes --data-dir " + Arg(dir / "data"), Message(TextId::CliNodesCount, 0)},
  };
  for (const Case& c : cases) {
    const auto ru = test::RunCli("--lang ru " + c.args);
    const auto en = test::RunCli("--lang en " + c.args);
    EXPECT_EQ(ru.exit_code, en.exit_code) << c.args;
    EXPECT_NE((ru.out + ru.err).find(c.said.Ru()), std::string::npos) << c.args << ": " << ru.out << ru.err;
    EXPECT_NE((en.out + en.err).find(c.said.En()), std::string::npos) << c.args << ": " << en.out << en.err;
  }
}

}  // namespace
}  // namespace velmora
