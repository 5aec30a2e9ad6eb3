// velmora-cli fetch, ping, ip and device as a user runs them, against loopback servers; the
// endpoints and the data directory are pointed at this test's own through the environment.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/tcp_socket.h"
#include "support/core_fixtures.h"
#include "support/loopback_http.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using Json = nlohmann::json;
using test::LoopbackHttpServer;
using test::ScriptedResponse;

// Keys hold "&" and "?": quoted so the shell that RunCli goes through passes them as one word.
std::string Quoted(const std::string& word) { return "\"" + word + "\""; }

// Parses without exceptions: with false as the third argument, bad text gives a discarded value,
// which is not an object. The check then fails and shows both output streams, so a message on
// standard error explains why the JSON is absent.
Json ParseOut(const test::CliResult& r) {
  Json doc = Json::parse(r.out, nullptr, false);
  EXPECT_TRUE(doc.is_object()) << r.out << r.err;
  return doc;
}

// The client runs as a child process and inherits this process's environment, so the variables
// must be set before RunCli. Tests that need their own endpoints write the file into temp_ and set
// VELMORA_ENDPOINTS themselves.
class NetCli : public ::testing::Test {
 protected:
  void SetUp() override {
    test::SetEnv("XDG_CONFIG_HOME", temp_.path().string());  // the data directory of the Linux build
  }
  // Runs before temp_ is destroyed, so later tests in this process do not inherit paths into a
  // deleted directory.
  void TearDown() override {
    test::SetEnv("VELMORA_ENDPOINTS", "");
    test::SetEnv("XDG_CONFIG_HOME", "");
  }
  test::TempDir temp_;
};

TEST_F(NetCli, FetchPrintsKeysErrorsAndExpiry) {
  LoopbackHttpServer server;
  ScriptedResponse sub;
  // One usable key and one broken line. The broken one must end up in errors without spoiling the
  // rest: ok stays true and the exit code is 0.
  sub.body = "trojan://secret@node2.example:443#Node%202\nvless://@bad:1#Broken\n";
  sub.headers = {{"subscription-userinfo", "expire=4102444800"}};
  server.Route("/sub", sub);
  // The route is registered as /sub without the query. The & would split the command in the shell
  // if the address were not quoted; the target recorded by the server shows that both parameters
  // arrived.
  test::CliResult r = test::RunCli("fetch " + Quoted(server.Url("/sub?a=1&b=2")));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Json out = ParseOut(r);
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["error"], "");
  ASSERT_EQ(out["keys"].size(), 1u);
  // The name is decoded, %20 becoming a space, while the url below keeps the key exactly as the
  // subscription gave it.
  EXPECT_EQ(out["keys"][0]["name"], "Node 2");
  EXPECT_EQ(out["keys"][0]["url"], "trojan://secret@node2.example:443#Node%202");
  EXPECT_EQ(out["errors"].size(), 1u);
  EXPECT_TRUE(StartsWith(out["expiry_text"].get<std::string>(), "ДО ")) << out["expiry_text"];
  EXPECT_EQ(server.Requests()[0].target, "/sub?a=1&b=2");

  // Even a failed fetch prints its JSON. The error is one message nested in another: the
  // subscription is unavailable, because the address is invalid.
  test::CliResult bad = test::RunCli("fetch not-a-url");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(ParseOut(bad)["error"], Message(TextId::SubscriptionUnavailable, Message(TextId::HttpInvalidUrl)).Ru());
}

TEST_F(NetCli, PingPrintsOneLinePerKeyInInputOrder) {
  platform::TcpListener open;
  if (!open.Listen(0, "127.0.0.2")) GTEST_SKIP() << "cannot bind 127.0.0.2 here";
  const std::string open_key = "trojan://pw@127.0.0.2:" + std::to_string(open.Port()) + "#Open";
  // The closed key is given first and the open one second, so output that put the servers that
  // answer first would fail the order check.
  const std::string closed_key = "trojan://pw@127.0.0.2:" + std::to_string(test::UnusedLoopbackPort()) + "#Closed";
  const std::string local_key = "trojan://pw@localhost:443#Local";
  test::CliResult r =
      test::RunCli("ping --method tcp " + Quoted(closed_key) + " " + Quoted(open_key) + " " + Quoted(local_key) + " junk");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "Closed\t-1");
  EXPECT_TRUE(StartsWith(lines[1], "Open\t")) << lines[1];
  // substr(5) skips "Open" and the tab. The delay has to be at least 1, so even an instant
  // loopback connection is not shown as 0.
  EXPECT_GE(std::stoi(lines[1].substr(5)), 1);
  EXPECT_EQ(lines[2], "Local\t-1");
  // The name shown for a word that is no key is left open. The line must only end in the three
  // characters tab, minus and 1, with something before them.
  EXPECT_TRUE(lines[3].size() > 3 && lines[3].compare(lines[3].size() - 3, 3, "\t-1") == 0) << lines[3];
  EXPECT_FALSE(Contains(r.out, "pw@"));  // refused or not, no key's secret is printed
}

TEST_F(NetCli, IpLooksUpThroughTheGivenPort) {
  ScriptedResponse reply;  // outlives the server's threads, which read it
  reply.body = R"({"ip":"203.0.113.5","country_code":"NL","country":"Netherlands"})";
  LoopbackHttpServer proxy;
  // Answers every request alike, whatever address is asked for, because the proxy stands in for
  // the service behind it.
  proxy.SetHandler([&](const test::RecordedRequest&) { return reply; });
  // The *_key entries tell the client which fields of the reply to read. Names under .invalid
  // never resolve, so an answer can only have come through the proxy port.
  test::WriteFileBytes(temp_ / "endpoints.json",
                       R"({"ip_services":[{"label":"local","url":"http://echo.invalid/","ip_key":"ip",
                           "country_code_key":"country_code","country_name_key":"country"}]})");
  test::SetEnv("VELMORA_ENDPOINTS", (temp_ / "endpoints.json").string());
  test::CliResult r = test::RunCli("ip --port " + std::to_string(proxy.Port()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Json out = ParseOut(r);
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["ip"], "203.0.113.5");
  // Joined from two fields of the reply, the code NL and the name Netherlands.
  EXPECT_EQ(out["country"], "NL Netherlands");
  EXPECT_EQ(out["service"], "local");

  // Nothing listens on this port. The JSON keeps its shape, but ip then carries a message instead
  // of an address, so the exit code is what tells the two apart.
  test::CliResult off = test::RunCli("ip --port " + std::to_string(test::UnusedLoopbackPort()));
  EXPECT_EQ(off.exit_code, 1);
  EXPECT_EQ(ParseOut(off)["ip"], Message(TextId::IpDisconnected).Ru());
}

TEST_F(NetCli, TheUpdateCheckComparesAndNamesTheVersionTheClientShows) {
  const test::CliResult shown = test::RunCli("--version");
  ASSERT_TRUE(StartsWith(shown.out, "velmora-cli ")) << shown.out;
  // Cuts off the program name and the line end, leaving the bare version that the JSON and the
  // User-Agent are compared with.
  const std::string version = Trim(shown.out.substr(std::string("velmora-cli ").size()));
  ASSERT_FALSE(version.empty());

  // Declared before the server so that it outlives the server's threads, which read it; the
  // lock orders those reads with the writes below (the real order runs through the CLI child,
  // which the race detector cannot see).
  std::mutex manifest_mutex;
  ScriptedResponse manifest;
  LoopbackHttpServer server;
  server.SetHandler([&](const test::RecordedRequest&) {
    std::lock_guard<std::mutex> lock(manifest_mutex);
    return manifest;
  });
  // Written only after the server has started, because the address contains the port it was given.
  test::WriteFileBytes(temp_ / "endpoints.json", R"({"manifest_url":")" + server.Url("/version.json") + R"("})");
  test::SetEnv("VELMORA_ENDPOINTS", (temp_ / "endpoints.json").string());
  // The running version is not an update; a longer one with the same start is (byte order).
  for (const auto& [latest, offered] : {std::pair{version, false}, std::pair{version + ".1", true}}) {
    {
      // The inner block releases the lock before the client runs. Held any longer, it would block
      // the handler, which takes the same mutex, while RunCli waits for a client that is waiting
      // for the reply.
      std::lock_guard<std::mutex> lock(manifest_mutex);
      manifest.body = Json{{"latest_version", latest}}.dump();
    }
    const test::CliResult r = test::RunCli("update-check");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Json out = ParseOut(r);
    EXPECT_EQ(out["update_available"], offered) << latest;
    EXPECT_EQ(out["current_version"], version);
  }
  // One request for each of the two runs. The ASSERT also guards the access to the first request
  // below.
  ASSERT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "VelmoraVPN/" + version);
}

TEST_F(NetCli, DeviceIsStableAcrossRuns) {
  test::CliResult first = test::RunCli("device");
  test::CliResult second = test::RunCli("device");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  Json a = ParseOut(first);
  EXPECT_EQ(a["device_id"].get<std::string>().size(), 32u);
  EXPECT_FALSE(a["computer_name"].get<std::string>().empty());
  EXPECT_FALSE(a["os_version"].get<std::string>().empty());
  // Compares the whole object, so the name and the system version must repeat as well as the id.
  EXPECT_EQ(a, ParseOut(second));
  // XDG_CONFIG_HOME moves the data directory only in the Linux build, so only there can the salt
  // file be looked for under temp_.
  if (!test::IsWindowsBuild()) {
    EXPECT_EQ(test::ReadFileBytes(temp_ / "VelmoraVPN" / "hwid.salt").size(), 32u);  // not the user's own
  }
}

TEST_F(NetCli, UpdateCheckTracesIntoTheDataDirectory) {
  LoopbackHttpServer server;
  ScriptedResponse manifest;
  // 9.9.9 has to sort after the running version in byte order, otherwise no update would be
  // offered.
  manifest.body = R"({"latest_version":"9.9.9","download_url":"https://example.com/v","changelog":"c"})";
  server.Route("/version.json", manifest);
  test::WriteFileBytes(temp_ / "endpoints.json", R"({"manifest_url":")" + server.Url("/version.json") + R"("})");
  test::SetEnv("VELMORA_ENDPOINTS", (temp_ / "endpoints.json").string());
  test::CliResult r = test::RunCli("update-check");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Json out = ParseOut(r);
  EXPECT_EQ(out["update_available"], true);
  EXPECT_EQ(out["latest_version"], "9.9.9");
  if (!test::IsWindowsBuild()) {
    const auto trace = temp_ / "VelmoraVPN" / "update_debug.txt";
    // The trace must begin with this run's marker, followed by the address that was really
    // requested, taken here from the endpoints file.
    EXPECT_TRUE(StartsWith(test::ReadFileBytes(trace), "--- CHECK START ---\nRequesting: " + server.Url("/version.json")));
    // The mask leaves the nine read, write and execute bits. They must be exactly 0600: the owner
    // may read and write, nobody else may do either.
    EXPECT_EQ(std::filesystem::status(trace).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

TEST_F(NetCli, CommandLineFaultsExitWithTwo) {
  // Covers a missing option, a port that is zero or not a number, too few or too many words, and
  // option values that ping does not accept.
  for (const char* args : {"ip", "ip --port 0", "ip --port x", "fetch", "fetch a b", "ping", "ping --method fast k",
                           "ping --target 2 k", "device extra", "update-check now"}) {
    test::CliResult r = test::RunCli(args);
    EXPECT_EQ(r.exit_code, 2) << args << ": " << r.out << r.err;
    // The fault has to be explained on standard error; the exit code alone would not tell the user
    // what was wrong.
    EXPECT_FALSE(r.err.empty()) << args;
  }
}

}  // namespace
}  // namespace velmora
