// The node doctor's core steps: the configuration test of the node's document and the request
// through a temporary core — the scripted stand-in core on both systems, and on Linux real
// vmess/vless/trojan far ends (v2ray) with the right key and with a wrong id. Cancelling while the
// temporary core runs stops it and leaves no probe file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "keys/core_diagnostics.h"
#include "net/endpoints.h"
#include "net/node_doctor.h"
#include "platform/child_process.h"
#include "platform/tcp_socket.h"
#include "support/core_fixtures.h"
#include "support/far_ends.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// Points the test URLs at the loopback server for this test.
class EndpointsOverride {
 public:
  explicit EndpointsOverride(const std::string& url) {
    test::WriteFileBytes(dir_ / "endpoints.json", R"({"test_urls":[{"url":")" + url + R"("},{"url":")" + url + R"("}]})");
    test::SetEnv(kEndpointsEnvVar, (dir_ / "endpoints.json").string());
  }
  ~EndpointsOverride() { test::SetEnv(kEndpointsEnvVar, ""); }

 private:
  test::TempDir dir_;
};

bool DirEmpty(const std::filesystem::path& dir) {
  std::error_code ec;
  return !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
}

std::vector<std::string> StageLine(const DoctorReport& report) {
  std::vector<std::string> line;
  for (const DoctorStage& s : report.stages) line.push_back(s.name + ":" + StageOutcomeName(s.outcome));
  return line;
}

// The same key with its id or password replaced by one the far end does not know.
std::string WithWrongId(const std::string& key) {
  if (key.rfind("vmess://", 0) == 0) {
    nlohmann::json link = nlohmann::json::parse(*Base64Decode(key.substr(8)));
    link["id"] = "11111111-2222-3333-4444-555555555555";
    return "vmess://" + Base64Encode(link.dump());
  }
  const size_t from = key.find("://") + 3;
  const size_t at = key.find('@');
  const bool vless = key.rfind("vless://", 0) == 0;
  return key.substr(0, from) + (vless ? "11111111-2222-3333-4444-555555555555" : "not-the-password") + key.substr(at);
}

class NodeDoctorCore : public ::testing::Test {
 protected:
  Settings EnglishSettings() {
    Settings s;
    s.lang = "en";
    return s;
  }
  test::TempDir temp_;
  std::filesystem::path probe_dir_ = temp_ / "probe";
  test::LoopbackHttpServer target_;  // the test URL's server: 204 on /generate_204
  platform::TcpListener plain_;      // a far end that accepts (the stand-in core answers for it)
};

TEST_F(NodeDoctorCore, StandInCoreWorksAndRefusesAsTold) {
  EndpointsOverride endpoints(target_.Url("/generate_204"));
  ASSERT_TRUE(plain_.Listen(0));
  const std::string key = "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@127.0.0.1:" + std::to_string(plain_.Port()) +
                          "?security=none&type=tcp#plain";
  {
    test::TempDir app;
    PingContext context{test::MakeFakeCore(app.path(), "good"), probe_dir_, 0};
    DoctorReport report = DiagnoseNode(key, EnglishSettings(), context);
    EXPECT_EQ(report.verdict, DoctorVerdict::kWorks);
    EXPECT_EQ(StageLine(report), (std::vector<std::string>{"key:ok", "resolve:skipped", "tcp:ok", "tls:skipped", "core:ok",
                                                           "tunnel:ok"}));
    EXPECT_GE(report.latency_ms, 1);
    EXPECT_NE(VerdictText(report, "en").find(std::to_string(report.latency_ms) + " ms"), std::string::npos);
    EXPECT_TRUE(DirEmpty(probe_dir_));
  }
  {
    test::TempDir app;
    PingContext context{test::MakeFakeCore(app.path(), "fail_test\nFailed to start: unknown field \"flowz\""), probe_dir_, 0};
    DoctorReport report = DiagnoseNode(key, EnglishSettings(), context);
    EXPECT_EQ(report.verdict, DoctorVerdict::kCoreRefuses);
    ASSERT_EQ(StageLine(report).back(), "core:failed");
    EXPECT_EQ(report.stages.back().fact, ExplainCoreError("Failed to start: unknown field \"flowz\""));
    EXPECT_TRUE(DirEmpty(probe_dir_));
  }
  {
    // A core file that the system will not start: the step says so in the report's language,
    // not as if the core had printed it.
    test::TempDir app;
    const std::filesystem::path core = app / ("xray" + platform::ExecutableSuffix());
    test::WriteFileBytes(core, "not a program");
    PingContext context{core, probe_dir_, 0};
    DoctorReport report = DiagnoseNode(key, EnglishSettings(), context);
    EXPECT_EQ(report.verdict, DoctorVerdict::kCoreRefuses);
    ASSERT_EQ(StageLine(report).back(), "core:failed");
    EXPECT_TRUE(report.stages.back().fact.Is(TextId::ExecutableStartFailed)) << report.stages.back().fact.En();
  }
}

TEST_F(NodeDoctorCore, StopWhileTheTemporaryCoreStartsStopsItAndLeavesNoFile) {
  EndpointsOverride endpoints(target_.Url("/generate_204"));
  ASSERT_TRUE(plain_.Listen(0));
  const std::string key = "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@127.0.0.1:" + std::to_string(plain_.Port()) +
                          "?security=none&type=tcp#plain";
  test::TempDir app;
  PingContext context{test::MakeFakeCore(app.path(), "late_port 20000"), probe_dir_, 0};
  std::stop_source stop;
  std::atomic<bool> tunnel_started{false};
  DoctorOptions options;
  options.on_stage = [&](const DoctorStage& s) {
    if (s.name == "core") tunnel_started = true;
  };
  DoctorReport report;
  const Clock::time_point start = Clock::now();
  {
    std::jthread worker([&] { report = DiagnoseNode(key, EnglishSettings(), context, stop.get_token(), options); });
    ASSERT_TRUE(test::WaitUntil([&] { return tunnel_started.load(); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the temporary core is starting
    stop.request_stop();
  }
  EXPECT_EQ(report.verdict, DoctorVerdict::kCancelled);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(DirEmpty(probe_dir_));
}

// The stand-in core prints an outbound failure that names the key's id, then ends: the tunnel
// step quotes the last two causes of that line, with the id removed; the inbound's line and the
// start banner are not quoted.
TEST_F(NodeDoctorCore, TheCoresOutboundLineIsQuotedWithoutTheKeysId) {
  EndpointsOverride endpoints(target_.Url("/generate_204"));
  ASSERT_TRUE(plain_.Listen(0));
  const std::string id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  const std::string key = "vless://" + id + "@127.0.0.1:" + std::to_string(plain_.Port()) + "?security=none&type=tcp#plain";
  test::TempDir app;
  PingContext context{
      test::MakeFakeCore(app.path(),
                         "print\n2026/12/21 05:00:00 [Warning] core: Xray 26.1.0 started\n"
                         "2026/12/21 05:00:01 [Info] [77] app/proxyman/outbound: failed to process outbound traffic > "
                         "proxy/vless/outbound: failed to find an available destination > "
                         "proxy/vless/encoding: user " + id + " rejected > common/retry: all retry attempts failed\n"
                         "2026/12/21 05:00:01 [Warning] [77] proxy/http: failed to read response > io: closed pipe\n"),
      probe_dir_, 0};
  DoctorReport report = DiagnoseNode(key, EnglishSettings(), context);
  EXPECT_EQ(report.verdict, DoctorVerdict::kKeyNotAccepted);
  EXPECT_EQ(report.core_line, "proxy/vless/encoding: user *** rejected > common/retry: all retry attempts failed");
  EXPECT_NE(report.stages.back().fact.En().find("the core says: " + report.core_line), std::string::npos)
      << report.stages.back().fact.En();
  for (const char* lang : {"ru", "en"}) {
    EXPECT_NE(VerdictText(report, lang).find(report.core_line), std::string::npos) << lang;
    EXPECT_EQ(VerdictText(report, lang).find(id), std::string::npos);
  }
  for (const DoctorStage& s : report.stages) EXPECT_EQ(s.fact.En().find(id), std::string::npos) << s.name << ": " << s.fact.En();
  EXPECT_TRUE(DirEmpty(probe_dir_));
}

// A core whose configuration test never ends is killed at the run's bound, and at a stop before
// it; either way the run ends then and its document is gone.
TEST_F(NodeDoctorCore, AHangingCoreTestIsKilledAtTheBoundOrAtAStop) {
  ASSERT_TRUE(plain_.Listen(0));
  const std::string key = "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@127.0.0.1:" + std::to_string(plain_.Port()) +
                          "?security=none&type=tcp#plain";
  test::TempDir app;
  PingContext context{test::MakeFakeCore(app.path(), "hang_test"), probe_dir_, 0};
  for (const bool by_stop : {false, true}) {
    SCOPED_TRACE(by_stop ? "stop" : "bound");
    DoctorOptions options;
    options.total_timeout_ms = by_stop ? 60000 : 3000;
    std::atomic<bool> tcp_done{false};
    options.on_stage = [&](const DoctorStage& s) {
      if (s.name == "tcp") tcp_done = true;
    };
    std::stop_source stop;
    DoctorReport report;
    const Clock::time_point start = Clock::now();
    {
      std::jthread worker([&] { report = DiagnoseNode(key, EnglishSettings(), context, stop.get_token(), options); });
      if (by_stop) {
        ASSERT_TRUE(test::WaitUntil([&] { return tcp_done.load(); }, 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the core's test is running
        stop.request_stop();
      }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (by_stop) {
      EXPECT_EQ(report.verdict, DoctorVerdict::kCancelled);
      EXPECT_LT(took, 10000);  // the core's test alone would take 60 s
    } else {
      EXPECT_EQ(report.verdict, DoctorVerdict::kCoreRefuses);
      ASSERT_EQ(StageLine(report).back(), "core:failed");
      EXPECT_NE(report.stages.back().fact.En().find("did not end in time"), std::string::npos) << report.stages.back().fact.En();
      EXPECT_TRUE(report.out_of_time);
      EXPECT_GE(took, 2900);
      EXPECT_LT(took, 3000 + 4000);  // the bound, then the kill and its reap
    }
    EXPECT_TRUE(DirEmpty(probe_dir_));
  }
}

TEST_F(NodeDoctorCore, RealFarEndsAcceptTheRightKeyAndNotAWrongId) {
  if (!test::HaveV2rayCore()) GTEST_SKIP() << "the v2ray stand-in core exists only in the Linux build";
  EndpointsOverride endpoints(target_.Url("/generate_204"));
  PingContext context{test::MakeV2rayCore(temp_ / "app"), probe_dir_, 0};
  for (const char* protocol : {"vmess", "vless", "trojan"}) {
    test::FarEnd far(protocol, temp_ / (std::string("far_") + protocol));
    ASSERT_TRUE(far.Started()) << protocol << ": " << far.Error();
    // The trojan far end's certificate is self-signed: the user's insecure-TLS switch lets both the
    // TLS step and the temporary core pass it, as it does for the connection.
    Settings settings = EnglishSettings();
    settings.insecure = std::string(protocol) == "trojan";
    DoctorReport right = DiagnoseNode(far.Key(), settings, context);
    EXPECT_EQ(right.verdict, DoctorVerdict::kWorks) << protocol << ": " << StageLine(right).back() << " "
                                                    << right.stages.back().fact.En();
    const std::string wrong_key = WithWrongId(far.Key());
    DoctorReport wrong = DiagnoseNode(wrong_key, settings, context);
    EXPECT_EQ(wrong.verdict, DoctorVerdict::kKeyNotAccepted) << protocol;
    EXPECT_EQ(StageLine(wrong).back(), "tunnel:failed") << protocol;
    EXPECT_NE(VerdictText(wrong, "en").find("does not accept this key"), std::string::npos);
    for (const char* secret : {"11111111-2222-3333-4444-555555555555", "not-the-password"}) {
      for (const DoctorStage& s : wrong.stages) EXPECT_EQ(s.fact.En().find(secret), std::string::npos) << s.fact.En();
      for (const char* lang : {"ru", "en"}) EXPECT_EQ(VerdictText(wrong, lang).find(secret), std::string::npos);
    }
    EXPECT_TRUE(DirEmpty(probe_dir_)) << protocol;
  }
}

// The TLS step trusts the far end's certificate (given as the anchor), the core does not (it has
// only the system's store): the tunnel fails and the verdict quotes the core's own reason.
TEST_F(NodeDoctorCore, TheCoresOwnReasonIsQuotedWhenItSaysMore) {
  if (!test::HaveV2rayCore()) GTEST_SKIP() << "the v2ray stand-in core exists only in the Linux build";
  EndpointsOverride endpoints(target_.Url("/generate_204"));
  PingContext context{test::MakeV2rayCore(temp_ / "app"), probe_dir_, 0};
  test::FarEnd far("trojan", temp_ / "far");
  ASSERT_TRUE(far.Started()) << far.Error();
  DoctorOptions options;
  options.trust_anchors_pem = test::ReadFileBytes(temp_ / "far" / "cert.pem");
  ASSERT_FALSE(options.trust_anchors_pem.empty());
  DoctorReport report = DiagnoseNode(far.Key(), EnglishSettings(), context, {}, options);
  EXPECT_EQ(report.verdict, DoctorVerdict::kKeyNotAccepted);
  EXPECT_EQ(StageLine(report), (std::vector<std::string>{"key:ok", "resolve:skipped", "tcp:ok", "tls:ok", "core:ok",
                                                         "tunnel:failed"}));
  EXPECT_NE(report.stages[3].fact.En().find("verifies"), std::string::npos) << report.stages[3].fact.En();
  EXPECT_NE(report.core_line.find("certificate signed by unknown authority"), std::string::npos) << report.core_line;
  EXPECT_NE(report.stages.back().fact.En().find("the core says: " + report.core_line), std::string::npos)
      << report.stages.back().fact.En();
  EXPECT_NE(VerdictText(report, "en").find("The core says: " + report.core_line), std::string::npos);
  EXPECT_TRUE(DirEmpty(probe_dir_));
}

}  // namespace
}  // namespace velmora
