// The system TLS library's check (OpenSSL / Schannel) against far ends that do not finish a
// handshake: the ClientHello it sends carries the SNI and ALPN asked for, and a reset, a close,
// silence and a stop each end it with their own error within the time-out. The certificate check
// on its own, on both systems, with certificates made at build time: trusted through the given CA
// only, expired, self-signed, made out for another name. Completed handshakes are covered by the
// node doctor's tests (Linux: the Windows build has no TLS server to talk to).
#include "platform/tls_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "test_certificates.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

enum class Answer { kReset, kClose, kSilent };

// Takes one connection, keeps the first bytes the client sent, then answers as told.
class OneShotFarEnd {
 public:
  explicit OneShotFarEnd(Answer answer) : answer_(answer) {
    listener_.Listen(0);
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  int Port() const { return listener_.Port(); }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void Serve(std::stop_token stop) {
    platform::TcpStream client;
    while (!stop.stop_requested() && !client.Valid()) client = listener_.Accept(50);
    if (!client.Valid()) return;
    char buffer[4096];
    for (int i = 0; i < 40 && !stop.stop_requested(); ++i) {
      const long n = client.Receive(buffer, sizeof(buffer), 50);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, static_cast<size_t>(n));
        const size_t need = received_.size() >= 5
                                ? 5u + ((static_cast<unsigned char>(received_[3]) << 8) | static_cast<unsigned char>(received_[4]))
                                : 0;
        if (need && received_.size() >= need) break;
      }
      if (n == 0) return;
    }
    if (answer_ == Answer::kReset) {
      client.Reset();
    } else if (answer_ == Answer::kClose) {
      client.Close();
    } else {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  Answer answer_;
  platform::TcpListener listener_;
  std::mutex mutex_;
  std::string received_;
  std::jthread thread_;  // last: joined before the listener closes
};

bool StopFlag(void* context) { return static_cast<std::atomic<bool>*>(context)->load(); }

TEST(TlsCheck, UnfinishedHandshakesEndWithTheirOwnError) {
  struct Case {
    const char* what;
    Answer answer;
    bool stop;
    std::vector<std::string> errors;  // Wine closes a zero-linger socket with a plain end of stream
  } cases[] = {
      {"reset", Answer::kReset, false, {"connection reset during the handshake", "connection closed during the handshake"}},
      {"close", Answer::kClose, false, {"connection closed during the handshake"}},
      {"silence", Answer::kSilent, false, {"no answer until the time-out"}},
      {"stop", Answer::kSilent, true, {"stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneShotFarEnd far(c.answer);
    platform::TcpStream stream;
    ASSERT_TRUE(stream.ConnectLoopback(far.Port(), 2000));
    std::atomic<bool> stop{false};
    platform::TlsCheckRequest request;
    request.server_name = "check.example";
    request.verify_name = "check.example";
    request.alpn = {"h2", "http/1.1"};
    // A stopped check must end long before its own bound, however late the stopper thread runs.
    request.timeout_ms = c.stop ? 10000 : 1500;
    request.should_stop = StopFlag;
    request.stop_context = &stop;
    std::jthread stopper;
    if (c.stop) {
      stopper = std::jthread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
      });
    }
    const Clock::time_point start = Clock::now();
    const platform::TlsCheckResult result = platform::CheckTls(stream, request);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_FALSE(result.handshake_done);
    EXPECT_FALSE(result.verified);
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), result.error), c.errors.end()) << result.error;
    if (c.answer == Answer::kSilent && !c.stop) {
      EXPECT_GE(took, 1400);
    }
    if (c.stop) {
      EXPECT_LT(took, 8000);
    }
    EXPECT_LT(took, 9000);
    // What the library sent first: a ClientHello with the name and the protocols.
    const std::string hello = far.Received();
    ASSERT_GE(hello.size(), 6u);
    EXPECT_EQ(hello[0], '\x16');
    EXPECT_EQ(hello[5], '\x01');
    EXPECT_NE(hello.find("check.example"), std::string::npos);
    EXPECT_NE(hello.find("http/1.1"), std::string::npos);
  }
}

TEST(TlsCheck, CertificatesAreReadAndVerifiedAgainstTheGivenAnchorsOnly) {
  struct Case {
    const char* what;
    const char* chain;
    const char* name;
    const char* anchors;  // empty: the system's store
    bool verified, expired, untrusted, mismatch;
  } cases[] = {
      {"from the test CA", kTestCert_trusted, "localhost", kTestCert_ca, true, false, false, false},
      {"by its IP address", kTestCert_trusted, "127.0.0.1", kTestCert_ca, true, false, false, false},
      {"expired", kTestCert_expired, "localhost", kTestCert_ca, false, true, false, false},
      {"self-signed", kTestCert_self, "localhost", kTestCert_ca, false, false, true, false},
      {"another CA given", kTestCert_trusted, "localhost", kTestCert_other, false, false, true, false},
      {"the system's store", kTestCert_trusted, "localhost", "", false, false, true, false},
      {"another name", kTestCert_trusted, "other.example", kTestCert_ca, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::TlsCheckResult r = platform::CheckCertificate(c.chain, c.name, c.anchors);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.subject, "localhost");
    EXPECT_EQ(r.names, (std::vector<std::string>{"localhost", "127.0.0.1"}));
    EXPECT_EQ(r.verified, c.verified) << r.verify_error;
    EXPECT_EQ(r.expired, c.expired) << r.verify_error;
    EXPECT_EQ(r.untrusted, c.untrusted) << r.verify_error;
    EXPECT_EQ(r.name_mismatch, c.mismatch) << r.verify_error;
    EXPECT_EQ(r.verify_error.empty(), c.verified) << r.verify_error;
    if (c.chain == kTestCert_expired) {
      EXPECT_EQ(r.not_after, "2020-02-01");
    }
  }
  EXPECT_EQ(platform::CheckCertificate("no certificate here", "localhost").error, "no certificate in the text");
}

}  // namespace
}  // namespace velmora
