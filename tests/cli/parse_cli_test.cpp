// velmora-cli parse and import: the JSON they print, exit codes and command-line errors.
#include <gtest/gtest.h>

#include "keys/parsed_node.h"
#include "base/text.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

// Checks the JSON that parse and import print, along with the exit codes: 0 for a result, 1 for a
// key that is refused, 2 for a usage error. ParseOut turns standard output into a value without
// throwing, so malformed output is recorded as a test failure with the raw text shown. The usage
// cases bypass it, since there standard output must stay empty and the message goes to standard
// error.
Json ParseOut(const test::CliResult& r) {
  Json out = Json::parse(r.out, nullptr, false);
  EXPECT_FALSE(out.is_discarded()) << r.out;
  return out;
}

TEST(CliParse, PrintsNodeOrRefusal) {
  const auto ok = test::RunCli("parse vless://uid@v.example:443");
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  const Json node = ParseOut(ok);
  // The key has no #name part, so the name falls back to host and port, "v.example:443".
  EXPECT_EQ(node, Json::parse(R"({"name":"v.example:443","protocol":"vless","address":"v.example","port":443,
      "udp":false,"is_full_config":false,"full_config":null,
      "outbound":{"protocol":"vless","tag":"proxy",
        "settings":{"vnext":[{"address":"v.example","port":443,"users":[{"id":"uid","encryption":"none"}]}]},
        "streamSettings":{"network":"tcp","security":"none"}}})"));

  const std::string config = R"({"remarks":"J","outbounds":[{"protocol":"wireguard"}]})";
  const auto full = test::RunCli("parse json://" + Base64Encode(config));
  ASSERT_EQ(full.exit_code, 0) << full.err;
  const Json json_node = ParseOut(full);
  EXPECT_EQ(json_node["is_full_config"], true);
  EXPECT_EQ(json_node["udp"], true);
  EXPECT_EQ(json_node["outbound"], nullptr);
  EXPECT_EQ(json_node["full_config"], Json::parse(config));

  const auto refused = test::RunCli("parse trojan://@t.example:443");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(ParseOut(refused), (Json{{"error", Message(TextId::NoTrojanPassword).Ru()}}));
}

TEST(CliImport, FileAndStandardInput) {
  test::TempDir dir;
  // Each line takes a different path: the first becomes a key, the second is refused for port 0,
  // and the third's decoded name turns into the upper-case expiry text instead of a key. One bad
  // line doesn't fail the import.
  test::WriteFileBytes(dir / "body.txt", Base64Encode("vless://a@a.example:1#A\nvless://b@b.example:0\n"
                                                      "vless://c@c.example:1#5%20days%20expire\n"));
  const Json expected = Json::parse(R"({"keys":[{"name":"A","url":"vless://a@a.example:1#A"}],
      "errors":["vless:// — неверный порт: 0"],"expiry_text":"5 DAYS EXPIRE"})");
  const std::string file = (dir / "body.txt").make_preferred().string();
  for (const std::string& args : {"import " + file, "import - <" + file, "import <" + file}) {
    const auto r = test::RunCli(args);
    ASSERT_EQ(r.exit_code, 0) << args << ": " << r.err;
    EXPECT_EQ(ParseOut(r), expected) << args;
  }
}

TEST(CliParseImport, UsageErrors) {
  test::TempDir dir;
  // A file that can't be found counts as a usage error, exit code 2, just like a wrong number of
  // arguments.
  for (const std::string& args : {std::string("parse"), std::string("parse a b"), std::string("import a b"),
                                  "import " + (dir / "missing.txt").make_preferred().string()}) {
    const auto r = test::RunCli(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    EXPECT_EQ(r.err.rfind("velmora-cli: ", 0), 0u) << args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << args;
  }
}

}  // namespace
}  // namespace velmora
