// velmora-cli doctor as a user runs it: against a closed loopback port in both output forms, and
// its command-line faults.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "net/endpoints.h"
#include "platform/tcp_socket.h"
#include "support/core_fixtures.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using Json = nlohmann::json;

// Runs the doctor command on a key whose server is a closed loopback port, so the tcp stage fails
// without any outside network. The JSON form is read line by line, three stages and then a
// verdict, and the table form is searched for the same finding. Both forms must keep the key's
// password out of their output. A finished diagnosis that finds a fault exits with 1, a bad
// command line with 2.
std::string Arg(const std::filesystem::path& p) { return std::filesystem::path(p).make_preferred().string(); }

// Port 0 lets the system pick a free port, whose number must be read before Close. The result
// carries its own quotes because the key contains "&", which a shell would treat as a separator.
std::string ClosedPortKey() {
  platform::TcpListener probe;
  probe.Listen(0);
  const int port = probe.Port();
  probe.Close();  // nobody listens there now
  return "\"trojan://doctor-secret@127.0.0.1:" + std::to_string(port) + "?security=tls&sni=x.example#Node\"";
}

// The device steps ask servers that are not there and a name that is an address: nothing
// leaves the machine.
class CliDoctor : public ::testing::Test {
 protected:
  CliDoctor() {
    test::WriteFileBytes(dir_ / "endpoints.json",
                         R"({"clock_urls":["http://127.0.0.1:9/","http://127.0.0.1:9/"],"dns_probe_name":"192.0.2.1",)"
                         R"("dns_check_url":"http://127.0.0.1:9/dns-query"})");
    test::SetEnv(kEndpointsEnvVar, (dir_ / "endpoints.json").string());
  }
  ~CliDoctor() override { test::SetEnv(kEndpointsEnvVar, ""); }
  test::TempDir dir_;
};

TEST_F(CliDoctor, ClosedPortInJsonAndAsATable) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "en.json", R"({"lang": "en"})");
  const std::string key = ClosedPortKey();

  // The tool's language, not the settings file's, picks the words.
  const auto json = test::RunCli("--lang en doctor " + key + " --json --settings " + Arg(dir / "en.json"));
  EXPECT_EQ(json.exit_code, 1) << json.err;
  std::vector<Json> lines;
  std::istringstream in(json.out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line == "\r") continue;
    lines.push_back(Json::parse(line, nullptr, false));
    ASSERT_FALSE(lines.back().is_discarded()) << line;
  }
  ASSERT_EQ(lines.size(), 7u) << json.out;
  // The device's steps come after the key, in the same shape; the system's facts are this
  // machine's, so only their step's name is fixed.
  const char* stages[] = {"key", "clock", "system", "dns", "resolve", "tcp"};
  const char* outcomes[] = {"ok", "skipped", nullptr, "ok", "skipped", "failed"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(lines[i].value("stage", ""), stages[i]);
    if (outcomes[i] != nullptr) {
      EXPECT_EQ(lines[i].value("outcome", ""), outcomes[i]) << lines[i].dump();
    }
    EXPECT_TRUE(lines[i]["ms"].is_number_integer());
    EXPECT_TRUE(lines[i]["fact"].is_string());
  }
  EXPECT_NE(lines[3].value("fact", "").find("system resolver: 192.0.2.1 → 192.0.2.1"), std::string::npos) << lines[3].dump();
  EXPECT_EQ(lines[6].value("works", true), false);
  EXPECT_EQ(lines[6].value("kind", ""), "port_closed");
  EXPECT_NE(lines[6].value("verdict", "").find("port is closed"), std::string::npos) << lines[6].dump();
  EXPECT_EQ(json.out.find("doctor-secret"), std::string::npos);

  // The key from a file keeps it out of the process list; in Russian the verdict is Russian.
  test::WriteFileBytes(dir / "key.txt", key.substr(1, key.size() - 2) + "\n");
  const auto table = test::RunCli("doctor --key-file " + Arg(dir / "key.txt"));
  EXPECT_EQ(table.exit_code, 1) << table.err;
  EXPECT_NE(table.out.find("tcp"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(Message(TextId::BadgePortClosed).Ru()), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("doctor-secret"), std::string::npos);
}

TEST_F(CliDoctor, CommandLineFaultsExitTwo) {
  test::TempDir dir;
  const std::string key = ClosedPortKey();
  for (const std::string& args : {std::string("doctor"), "doctor " + key + " extra", "doctor " + key + " --target 2",
                                  "doctor " + key + " --target", "doctor " + key + " --settings " + Arg(dir / "missing.json")}) {
    const auto r = test::RunCli(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    EXPECT_TRUE(r.out.empty()) << args << ": " << r.out;
  }
}

}  // namespace
}  // namespace velmora
