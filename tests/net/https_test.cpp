// HTTPS against local openssl servers: a certificate from a private test CA that only this test
// trusts is accepted, one from another CA fails with the TLS text.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/http_client.h"
#include "platform/tcp_socket.h"
#include "support/loopback_http.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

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
  // Starts "openssl s_server -www" with the named certificate; its port, or 0.
  int StartServer(test::ToolProcess& process, const std::string& cert) {
    int port = test::UnusedLoopbackPort();
    if (!process.Start({openssl_, "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                        P(cert + ".pem"), "-key", P(cert + ".key"), "-www", "-quiet"})) {
      return 0;
    }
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
  ASSERT_TRUE(got.ok) << got.error;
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
  EXPECT_EQ(got.error, "Ошибка TLS-сертификата");
  EXPECT_EQ(MeasureUrlLatency(url, "", 3000), -1);
}

}  // namespace
}  // namespace velmora
