// The doctor in the window, driven like a user: "Diagnose" from a row's menu shows each step as
// it ends, then the verdict and what to do, for a live node, a closed port, a silent listener and
// a key the proxy refuses; "copy report" holds no credential; closing mid-run leaves no core and
// no file; a failed badge says why on hover; "Why?" after a failed connect diagnoses that node.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/texts.h"
#include "support/core_fixtures.h"
#include "support/loopback_http.h"
#include "support/tls_far_end.h"
#include "ui/screen_harness.h"

namespace velmora::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kId[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

std::string PlainKey(int port) {
  return std::string("vless://") + kId + "@127.0.0.1:" + std::to_string(port) + "?security=none&type=tcp#node";
}

int ClosedPort() {
  platform::TcpListener probe;
  probe.Listen(0);
  return probe.Port();
}

// The text is on the screen, wrapped over lines or not (blanks and line ends do not count).
bool ShowsWrapped(const UiDriver& driver, const std::string& text) {
  auto squeezed = [](const std::string& t) {
    std::string out;
    for (const char c : t) {
      if (c != ' ' && c != '\n') out += c;
    }
    return out;
  };
  return squeezed(driver.ScreenText()).find(squeezed(text)) != std::string::npos;
}

bool DirEmpty(const std::filesystem::path& dir) {
  std::error_code ec;
  return !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
}

// The node's steps, after the key and the device's own.
std::vector<std::string> StageLine(const Diagnosis& d) {
  std::vector<std::string> line;
  for (const DoctorStage& s : d.stages) {
    if (s.name != "clock" && s.name != "system" && s.name != "dns") line.push_back(s.name + ":" + StageOutcomeName(s.outcome));
  }
  return line;
}

// A client whose core is the scripted stand-in, whose test URL is a loopback server, and whose
// list holds the one key.
struct DoctorScene {
  DoctorScene(const std::string& key, const std::string& core_behaviour) {
    // The device steps ask servers that are not there, and a name that is an address.
    WriteFileBytes(endpoints, R"({"test_urls":[{"url":")" + target.Url("/generate_204") + R"("},{"url":")" +
                                  target.Url("/generate_204") + R"("}],"ip_services":[],"manifest_url":"http://127.0.0.1:9/",)"
                                  R"("clock_urls":["http://127.0.0.1:9/","http://127.0.0.1:9/"],"dns_probe_name":"192.0.2.1",)"
                                  R"("dns_check_url":"http://127.0.0.1:9/dns-query"})");
    MakeFakeCore(exe.path(), core_behaviour);
    HarnessOptions options;
    options.exe_dir = exe.path();
    options.endpoints = endpoints;
    options.doctor.tls_timeout_ms = 600;
    App& app = h.Start("", options);
    app.state.settings.lang = "en";
    KeyList keys;
    keys.emplace_back("node", key);
    EXPECT_TRUE(app.ApplySubscription("https://sub.example/list", "", keys));
    EXPECT_TRUE(h.SettlePings());
  }
  TempDir exe;
  TempDir files;
  std::filesystem::path endpoints = files / "endpoints.json";
  LoopbackHttpServer target;  // 204 on /generate_204
  AppHarness h;
};

TEST(DiagnoseDialog, ShowsEachStepThenTheVerdictAndWhatToDo) {
  platform::TcpListener plain;  // the stand-in core answers for whatever listens here
  ASSERT_TRUE(plain.Listen(0));
  TlsFarEnd silent(FarBehaviour::kSilent);
  const std::string rejected_by_core =
      std::string("print\n2026/12/21 05:00:01 [Info] [77] app/proxyman/outbound: failed to process outbound traffic > "
                  "proxy/vless/encoding: user ") + kId + " rejected > common/retry: all retry attempts failed\n";
  struct Case {
    const char* what;
    std::string key;
    std::string core;
    std::vector<std::string> stages;
    DoctorVerdict verdict;
  } cases[] = {
      {"live node", PlainKey(plain.Port()), "good",
       {"key:ok", "resolve:skipped", "tcp:ok", "tls:skipped", "core:ok", "tunnel:ok"}, DoctorVerdict::kWorks},
      {"closed port", PlainKey(ClosedPort()), "good", {"key:ok", "resolve:skipped", "tcp:failed"},
       DoctorVerdict::kPortClosed},
      {"silent listener",
       "trojan://secret-pass@127.0.0.1:" + std::to_string(silent.Port()) + "?security=tls&sni=quiet.example#node", "good",
       {"key:ok", "resolve:skipped", "tcp:ok", "tls:failed"}, DoctorVerdict::kNoAnswer},
      {"wrong id", PlainKey(plain.Port()), rejected_by_core,
       {"key:ok", "resolve:skipped", "tcp:ok", "tls:skipped", "core:ok", "tunnel:failed"}, DoctorVerdict::kKeyNotAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoctorScene scene(c.key, c.core);
    App& app = *scene.h.app;
    Screens s(app);
    s.ReadText();
    OpenPanel(s);
    MenuPick(s, 0, "##ctx_diagnose");
    ASSERT_TRUE(s.driver.FramesUntil([&] { return app.diagnosis.report.has_value(); }));
    s.driver.Frames(2);
    EXPECT_EQ(StageLine(app.diagnosis), c.stages);
    ASSERT_GE(app.diagnosis.stages.size(), 4u);
    EXPECT_EQ(app.diagnosis.stages[1].name, "clock");
    EXPECT_EQ(app.diagnosis.stages[3].name, "dns");
    EXPECT_EQ(app.diagnosis.stages[3].outcome, StageOutcome::kOk) << app.diagnosis.stages[3].fact.En();
    ASSERT_EQ(app.diagnosis.report->verdict, c.verdict);
    EXPECT_TRUE(s.driver.Shows(Message(TextId::DiagnoseTitle, "node").En()));
    EXPECT_TRUE(ShowsWrapped(s.driver, app.diagnosis.stages.back().fact.En())) << s.driver.ScreenText();
    EXPECT_TRUE(ShowsWrapped(s.driver, VerdictMessage(*app.diagnosis.report).En())) << s.driver.ScreenText();
    EXPECT_TRUE(ShowsWrapped(s.driver, Message(TextId::DiagnoseWhatToDo, AdviceMessage(*app.diagnosis.report)).En()));

    s.driver.Click("##diag_copy");
    const std::string report = s.desktop.clipboard;
    EXPECT_NE(report.find(VerdictMessage(*app.diagnosis.report).En()), std::string::npos) << report;
    EXPECT_NE(report.find(app.diagnosis.stages.back().fact.En()), std::string::npos) << report;
    EXPECT_EQ(report.find(kId), std::string::npos) << report;
    EXPECT_EQ(report.find("secret-pass"), std::string::npos) << report;

    s.driver.Click("##diag_close");
    EXPECT_FALSE(app.diagnosis.open);
    EXPECT_FALSE(s.driver.Has("##diag_close"));
    EXPECT_TRUE(DirEmpty(app.data_dir / "probe"));
  }
}

TEST(DiagnoseDialog, ClosingMidRunEndsItsCoreAndLeavesNoFile) {
  platform::TcpListener plain;
  ASSERT_TRUE(plain.Listen(0));
  DoctorScene scene(PlainKey(plain.Port()), "silent");  // the temporary core never answers a request
  App& app = *scene.h.app;
  Screens s(app);
  OpenPanel(s);
  MenuPick(s, 0, "##ctx_diagnose");
  ASSERT_TRUE(s.driver.FramesUntil([&] { return StageLine(app.diagnosis).size() == 5; }));  // the tunnel step runs
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its core has started and waits
  ASSERT_TRUE(app.diagnosis.running);
  const Clock::time_point closed_at = Clock::now();
  s.driver.Click("##diag_close");
  EXPECT_FALSE(app.diagnosis.open);
  // The run's thread returns only once its core is stopped and its document removed.
  ASSERT_TRUE(WaitUntil([&] { return app.BackgroundTasks() == 0; }, 3000));
  EXPECT_LT(Clock::now() - closed_at, std::chrono::milliseconds(3000));  // 1.9 s seen under Wine on a loaded machine
  EXPECT_TRUE(DirEmpty(app.data_dir / "probe"));
  s.driver.Frames(3);  // a late step of the closed run changes nothing
  EXPECT_TRUE(app.diagnosis.stages.empty());
}

TEST(DiagnoseDialog, AFailedBadgeSaysWhyAndWhyOpensTheDialogAfterAFailedConnect) {
  for (const bool english : {true, false}) {
    SCOPED_TRACE(english ? "en" : "ru");
    const std::string key = PlainKey(ClosedPort());
    AppHarness h;  // no core: the connect fails
    App& app = h.Start("");
    app.state.settings.lang = english ? "en" : "ru";
    KeyList keys;
    keys.emplace_back("node", key);
    ASSERT_TRUE(app.ApplySubscription("https://sub.example/list", "", keys));
    ASSERT_TRUE(h.SettlePings());  // the scripted run gives -1
    ASSERT_TRUE(h.DrainUntil([&] { return app.QuickChecksPending() == 0; }));
    ASSERT_EQ(app.node_verdicts.at(key), Message(TextId::BadgePortClosed));

    Screens s(app);
    s.ReadText();
    OpenPanel(s);
    const SeenItem row = Row(s, 0);
    ImGuiIO& io = ImGui::GetIO();
    ui::compat::SetMouse(io, ImVec2(row.rect.Max.x - 22, row.rect.GetCenter().y), false);
    s.driver.Frames(2);
    EXPECT_TRUE(s.driver.Shows(Tr(TextId::BadgePortClosed, english))) << s.driver.ScreenText();
    s.driver.MoveMouseAway();
    app.nodes_open = false;
    ASSERT_TRUE(s.driver.FramesUntil([&] { return s.ui.nodes_anim == 0.0f; }));

    app.Connect();
    ASSERT_TRUE(h.DrainUntil([&] { return app.tunnel_state == TunnelState::Idle && !app.why_url.empty(); }));
    EXPECT_EQ(app.why_url, key);
    ASSERT_TRUE(s.driver.FramesUntil([&] { return s.driver.Has("##why"); }));
    s.driver.Click("##why");
    EXPECT_TRUE(app.diagnosis.open);
    EXPECT_EQ(app.diagnosis.url, key);
    ASSERT_TRUE(s.driver.FramesUntil([&] { return app.diagnosis.report.has_value(); }));
    s.driver.PressKey(ImGuiKey_Escape);
    s.driver.Frame();
    EXPECT_FALSE(app.diagnosis.open);
  }
}

}  // namespace
}  // namespace velmora::test
