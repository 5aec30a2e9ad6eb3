// HTTPS against local openssl servers: a certificate from a private test CA that only this test
// trusts is accepted, one from another CA fails with the TLS text; redirects from https down to
// plain http are handed back, not followed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/records.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/subscription.h"
#include "net/update_check.h"
#include "platform/tcp_socket.h"
#include "support/loopback_http.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::LoopbackHttpServer;

class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::IsWindowsBuild()) {
      GTEST_SKIP() << "the Windows build under Wine cannot start the openssl test server, and WinHTTP takes "
                      "its trust only from the system store (no private CA file)";
    }
    openssl_ = test::FindProgram("openssl");
    if (openssl_.empty()) GTEST_SKIP() << "openssl is not installed";
    ASSERT_TRUE(MakeCa("trusted"));
    ASSERT_TRUE(MakeCa("other"));
    ASSERT_TRUE(MakeServerCert("good", "trusted"));
    ASSERT_TRUE(MakeServerCert("bad", "other"));
    ASSERT_TRUE(platform::SetTrustedCaFile(dir_ / "trusted.pem"));
  }
  void TearDown() override { platform::SetTrustedCaFile(""); }

  std::string P(const std::string& name) { return (dir_ / name).string(); }

  bool Run(std::vector<std::string> args) {
    args.insert(args.begin(), openssl_);
    return test::RunTool(args, 20000) == 0;
  }
  bool MakeCa(const std::string& name) {
    return Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                P(name + ".key"), "-out", P(name + ".pem"), "-days", "2", "-subj", "/CN=Velmora test CA " + name});
  }
  bool MakeServerCert(const std::string& name, const std::string& ca) {
    test::WriteFileBytes(dir_ / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    return Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                P(name + ".key"), "-out", P(name + ".csr"), "-subj", "/CN=127.0.0.1"}) &&
           Run({"x509", "-req", "-in", P(name + ".csr"), "-CA", P(ca + ".pem"), "-CAkey", P(ca + ".key"),
                "-CAcreateserial", "-out", P(name + ".pem"), "-days", "2", "-extfile", P("ext.cnf")});
  }
  // Starts "openssl s_server -www" with the named certificate; its port, or 0. With files, it
  // serves the files of the test's directory instead ("-HTTP": each file holds a whole response).
  int StartServer(test::ToolProcess& process, const std::string& cert, bool files = false) {
    int port = test::UnusedLoopbackPort();
    std::vector<std::string> argv = {openssl_, "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                     P(cert + ".pem"), "-key", P(cert + ".key"), files ? "-HTTP" : "-www", "-quiet"};
    if (files) argv.insert(argv.begin(), {"/usr/bin/env", "-C", dir_.string()});  // files are found from its cwd
    if (!process.Start(argv)) return 0;
    for (int i = 0; i < 200; ++i) {
      platform::TcpStream probe;
      if (probe.ConnectLoopback(port, 50)) return port;
      if (!process.Running()) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return 0;
  }

  test::TempDir temp_;
  std::filesystem::path dir_ = temp_.path();
  std::string openssl_;
};

TEST_F(Https, ACertificateFromTheTrustedTestCaVerifies) {
  test::ToolProcess server;
  int port = StartServer(server, "good");
  ASSERT_GT(port, 0);
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  HttpResponse got = HttpGet(HttpRequest{url});
  ASSERT_TRUE(got.ok) << got.error.Ru();
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("TLSv1."), std::string::npos) << got.body.substr(0, 200);
  EXPECT_GE(MeasureUrlLatency(url, "", 3000), 1);
}

TEST_F(Https, ACertificateFromAnotherCaFailsWithTheTlsText) {
  test::ToolProcess server;
  int port = StartServer(server, "bad");
  ASSERT_GT(port, 0);
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  HttpResponse got = HttpGet(HttpRequest{url});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error.Ru(), Message(TextId::HttpTlsError).Ru());
  EXPECT_EQ(MeasureUrlLatency(url, "", 3000), -1);
}

TEST_F(Https, ARedirectFromHttpsDownToPlainHttpIsHandedBackNotFollowed) {
  LoopbackHttpServer plain;
  test::ScriptedResponse to_https;
  test::ScriptedResponse final_answer;
  final_answer.body = "plain final";
  plain.Route("/final", final_answer);
  auto response_file = [&](const std::string& name, const std::string& status, const std::string& location,
                           const std::string& body) {
    test::WriteFileBytes(dir_ / name, "HTTP/1.0 " + status + "\r\n" + (location.empty() ? "" : "Location: " + location + "\r\n") +
                                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  test::ToolProcess server;
  int port = StartServer(server, "good", true);
  ASSERT_GT(port, 0);
  const std::string https = "https://127.0.0.1:" + std::to_string(port);
  response_file("down", "302 Found", plain.Url("/final"), "moved");
  response_file("across", "302 Found", https + "/secure", "");
  response_file("secure", "200 OK", "", "secure final");
  to_https.status = 302;
  to_https.headers = {{"Location", https + "/down"}};
  plain.Route("/up", to_https);

  struct Case {
    std::string url;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {https + "/down", 302, "moved"},        // https -> http: the 302 is the answer
      {plain.Url("/up"), 302, "moved"},       // http -> https -> http: stops at the https hop
      {https + "/across", 200, "secure final"},  // https -> https is followed
  };
  for (const Case& c : cases) {
    HttpResponse got = HttpGet(HttpRequest{c.url});
    ASSERT_TRUE(got.ok) << c.url << ": " << got.error.Ru();
    EXPECT_EQ(got.status, c.status) << c.url;
    EXPECT_EQ(got.body, c.body) << c.url;
  }
  for (const auto& r : plain.Requests()) EXPECT_NE(r.target, "/final");

  // What the services make of it: the update trace names the status, a subscription reads the
  // 302's own body (no keys in it).
  ASSERT_FALSE(RunUpdateCheck(https + "/down", dir_ / "trace.txt"));
  EXPECT_EQ(Split(test::ReadFileBytes(dir_ / "trace.txt"), '\n')[2], "HTTP ERROR: 302 | ");
  SubscriptionResult sub = FetchSubscription(https + "/down", 0, dir_, kExpireActive);
  EXPECT_FALSE(sub.ok);
  EXPECT_EQ(sub.error.Ru(), Message(TextId::NoKeysFound).Ru());
}

}  // namespace
}  // namespace velmora
