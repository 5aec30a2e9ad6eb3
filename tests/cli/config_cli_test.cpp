// velmora-cli config, probe-config and explain as a user runs them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_paths.h"

namespace velmora {
namespace {

using Json = nlohmann::json;

// Runs velmora-cli through test::RunCli and judges it by exit code, standard output and standard
// error. The config and probe-config tests parse the printed document and look at the parts that
// settings and flags change. Exit codes separate the outcomes: 0 for a result, 1 for a refused key
// with a JSON error on standard output, 2 for a bad command line with nothing on standard output.
// File paths are written with the platform's own separators before they go into a command.
std::string Arg(const std::filesystem::path& p) { return std::filesystem::path(p).make_preferred().string(); }
// Keys hold "&" and "?": quoted so the shell that RunCli goes through passes them as one word.
std::string Quoted(const std::string& word) { return "\"" + word + "\""; }

// The key itself asks for allowInsecure=1, so the tests can tell whether the settings or the key
// decide if that option reaches the output.
const std::string kKey =
    "vless://11111111-2222-3333-4444-555555555555@vpn.example.com:443?security=tls&type=ws&path=/ws"
    "&host=cdn.example.com&allowInsecure=1#Node";

// With exceptions turned off, bad JSON comes back as a discarded value, so the failure is reported
// together with what the program printed.
Json ParseOut(const test::CliResult& r) {
  Json doc = Json::parse(r.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.out << r.err;
  return doc;
}

TEST(CliConfig, SettingsFilePortsAndCoreFlag) {
  test::TempDir dir;
  struct Case {
    const char* label;
    const char* file;  // settings file content, or nullptr for none
    std::string flags;
    int http, socks;
    size_t rules;
    bool dns, mux, insecure;
  };
  const Case cases[] = {
      {"initial settings", nullptr, "", 10808, 10809, 3, true, false, false},
      {"ports", nullptr, "--http-port 2000 --socks-port 2001", 2000, 2001, 3, true, false, false},
      {"whole servers.json", R"({"servers":[],"settings":{"route":"global","adblock":false,"mux":true}})", "", 10808,
       10809, 0, true, true, false},
      {"bare settings", R"({"insecure":true,"dns":""})", "", 10808, 10809, 3, false, false, true},
      {"core rejects the option", R"({"insecure":true})", "--core-rejects-allow-insecure", 10808, 10809, 3, true, false,
       false},
      // Values of the wrong JSON type keep their initial values.
      {"type rules", R"({"mux":"yes","adblock":0,"route":5,"dns":null})", "", 10808, 10809, 3, true, false, false},
      // In a servers.json only its "settings" count, and only when that is an object.
      {"servers.json with odd settings", R"({"settings":[1],"insecure":true,"route":"global"})", "", 10808, 10809, 3,
       true, false, false},
      {"legacy node array", R"([{"name":"a","url":"x"}])", "", 10808, 10809, 3, true, false, false},
      // A value outside a setting's values is read as its initial value.
      {"out of range", R"({"route":"nowhere","dns":"not a dns","ip_prefer":"v5"})", "", 10808, 10809, 3, true, false,
       false},
  };
  for (const Case& c : cases) {
    std::string args = "config " + Quoted(kKey) + " " + c.flags;
    if (c.file) {
      test::WriteFileBytes(dir / "settings.json", c.file);
      args += " --settings " + Arg(dir / "settings.json");
    }
    const auto r = test::RunCli(args);
    ASSERT_EQ(r.exit_code, 0) << c.label << ": " << r.err;
    const Json doc = ParseOut(r);
    EXPECT_EQ(doc["inbounds"][0]["port"], c.http) << c.label;
    EXPECT_EQ(doc["inbounds"][1]["port"], c.socks) << c.label;
    EXPECT_EQ(doc["routing"]["rules"].size(), c.rules) << c.label;
    EXPECT_EQ(doc.contains("dns"), c.dns) << c.label;
    const Json& proxy = doc["outbounds"][0];
    EXPECT_EQ(proxy["tag"], "proxy") << c.label;
    EXPECT_EQ(proxy.contains("mux"), c.mux) << c.label;
    EXPECT_EQ(proxy["streamSettings"]["tlsSettings"].contains("allowInsecure"), c.insecure) << c.label;
    EXPECT_EQ(proxy["settings"]["vnext"][0]["address"], "vpn.example.com") << c.label;
    if (doc.contains("dns")) {
      EXPECT_EQ(doc["dns"]["servers"][0], "1.1.1.1") << c.label;
      EXPECT_EQ(doc["dns"]["queryStrategy"], "UseIPv4") << c.label;
    }
  }
}

TEST(CliConfig, ProbeDocument) {
  const auto r = test::RunCli("probe-config " + Quoted(kKey) + " 21080");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json doc = ParseOut(r);
  // Object members compare without regard to order, but an additional member or a second inbound
  // would fail.
  EXPECT_EQ(doc["inbounds"], Json::parse(R"([{"tag":"http-in","port":21080,"listen":"127.0.0.1","protocol":"http",
    "settings":{}}])"));
  ASSERT_EQ(doc["outbounds"].size(), 1u);
  EXPECT_EQ(doc["outbounds"][0]["tag"], "proxy");
  // The key's own allowInsecure=1 does not reach the probe document when no settings are given.
  EXPECT_FALSE(doc["outbounds"][0]["streamSettings"]["tlsSettings"].contains("allowInsecure"));
}

TEST(CliConfig, RefusedKeyAndCommandLineErrors) {
  for (const std::string& args : {std::string("config vless://@host:443"), std::string("probe-config ss://x 2000")}) {
    const auto r = test::RunCli(args);
    EXPECT_EQ(r.exit_code, 1) << args;
    const Json doc = ParseOut(r);
    EXPECT_TRUE(doc["error"].is_string()) << args;
    EXPECT_FALSE(doc["error"].get<std::string>().empty()) << args;
  }

  test::TempDir dir;
  test::WriteFileBytes(dir / "not_json.txt", "route=global");
  test::WriteFileBytes(dir / "scalar.json", "\"global\"");
  const std::string key = Quoted(kKey);
  // Ports 0 and 65536 sit just outside the range 1 to 65535. The scalar file is valid JSON but not
  // an object or array, so it is refused like the file that is not JSON.
  const std::string bad[] = {
      "config",
      "config " + key + " extra",
      "config " + key + " --http-port",
      "config " + key + " --http-port 0",
      "config " + key + " --socks-port 65536",
      "config " + key + " --http-port 80x",
      "config " + key + " --verbose",
      "config " + key + " --settings " + Arg(dir / "missing.json"),
      "config " + key + " --settings " + Arg(dir / "not_json.txt"),
      "config " + key + " --settings " + Arg(dir / "scalar.json"),
      "probe-config " + key,
      "probe-config " + key + " 0",
      "probe-config " + key + " 2000 3000",
  };
  for (const std::string& args : bad) {
    const auto r = test::RunCli(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.err.rfind("velmora-cli: ", 0), 0u) << args << ": " << r.err;
    // The first newline must be the last character. With empty output both sides would be npos and
    // compare equal, so the prefix check above is what catches that case.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args << ": one line expected, got " << r.err;
  }
}

TEST(CliExplain, PrintsTheMessageOrRefusesTheCommandLine) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "out.txt", "starting\r\nFailed to start: main > conf > unknown config id: tun\r\nbye\r\n");
  const auto r = test::RunCli("explain " + Arg(dir / "out.txt"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Of the chain after "Failed to start:" only the last part is quoted in the message, without its
  // line ending.
  EXPECT_EQ(r.out, "Ядро слишком старое для этого ключа — обновите core\\xray.exe. (unknown config id: tun)\n");

  test::WriteFileBytes(dir / "empty.txt", "");
  EXPECT_EQ(test::RunCli("explain " + Arg(dir / "empty.txt")).out, "без подробностей\n");

  for (const std::string& args : {"explain " + Arg(dir / "missing.txt"), std::string("explain a b")}) {
    const auto bad = test::RunCli(args);
    EXPECT_EQ(bad.exit_code, 2) << args;
    EXPECT_EQ(bad.out, "") << args;
    EXPECT_EQ(bad.err.rfind("velmora-cli: ", 0), 0u) << args << ": " << bad.err;
  }
}

}  // namespace
}  // namespace velmora
