// The settings screen's system rows as App runs them: the autostart switch with its toasts and
// its revert on failure, the state read at start, and the TUN rights button both ways (a
// relaunch that saves and shuts down, a background grant that keeps the client running).
#include <gtest/gtest.h>

#include "app_harness.h"

namespace velmora {
namespace {

using test::AppHarness;

TEST(AppAutostart, StartShowsWhatTheSystemReports) {
  for (const bool on : {false, true}) {
    AppHarness h;
    h.system->autostart_on = on;
    App& app = h.Start();
    ASSERT_TRUE(h.DrainUntil([&] { return app.autostart_known; }));
    EXPECT_EQ(app.autostart_enabled, on);
  }
}

// The answer comes from a worker: a switch used before it arrived keeps what the user chose.
TEST(AppAutostart, ALateAnswerDoesNotUndoTheSwitch) {
  AppHarness h;
  h.system->autostart_on = true;
  App& app = h.Start();
  app.autostart_enabled = false;  // the user switched it off before the answer was drained
  app.ApplyAutostartSwitch();
  ASSERT_TRUE(h.DrainUntil([&] { return app.autostart_known; }));
  EXPECT_FALSE(app.autostart_enabled);
  EXPECT_FALSE(h.system->autostart_on);
}

TEST(AppAutostart, SwitchAppliesItsStateOrFlipsBackWithTheToast) {
  struct Case {
    bool flipped_to;  // the switch's state after the click
    bool works;
    bool needs_admin;  // the failure is a refusal for want of rights
    const char* lang;
    bool flag_after;
    const char* toast;
  };
  const Case cases[] = {
      {true, true, false, "ru", true, "Автозапуск включен"},
      {false, true, false, "ru", false, "Автозапуск отключен"},
      {true, true, false, "en", true, "Autostart enabled"},
      {false, true, false, "en", false, "Autostart disabled"},
      {true, false, false, "en", false, "Failed to change autostart"},
      {false, false, false, "ru", true, "Не удалось изменить автозапуск"},
      // A task an elevated copy registered stays on: never "disabled", and the reason is given.
      {false, false, true, "en", true, "Autostart not changed: administrator rights are needed (RESTART AS ADMIN)"},
      {true, false, true, "ru", false, "Автозапуск не изменён: нужны права администратора (ПЕРЕЗАПУСТИТЬ ОТ АДМИНА)"},
  };
  for (const Case& c : cases) {
    AppHarness h;
    h.system->autostart_on = !c.flipped_to;
    h.system->set_autostart_works = c.works;
    h.system->set_autostart_needs_admin = c.needs_admin;
    App& app = h.Start(std::string(R"({"servers":[],"settings":{"lang":")") + c.lang + "\"}}");
    app.autostart_enabled = c.flipped_to;
    app.ApplyAutostartSwitch();
    EXPECT_EQ(app.autostart_enabled, c.flag_after) << c.toast;
    EXPECT_EQ(app.Shown(app.toast_text), c.toast);
    EXPECT_EQ(h.system->set_autostart_calls, std::vector<bool>{c.flipped_to}) << c.toast;
    EXPECT_EQ(h.system->autostart_on, c.flag_after) << c.toast;
  }
}

TEST(AppTunRights, AcceptedRelaunchSavesFirstThenShutsDown) {
  AppHarness h;
  App& app = h.Start();
  app.state.settings.mode = "tun";  // changed in memory only: the relaunch must find it saved
  EXPECT_TRUE(app.ObtainTunRights());
  EXPECT_EQ(h.system->relaunches, 1);
  EXPECT_EQ(LoadServers(h.dir / "data" / "servers.json").settings.mode, "tun");
  EXPECT_NE(h.system->saved_at_relaunch.find("\"tun\""), std::string::npos) << h.system->saved_at_relaunch;
  EXPECT_TRUE(app.ShutdownDone());
}

TEST(AppTunRights, RefusedRelaunchLeavesTheClientRunningWithItsStateSaved) {
  AppHarness h;
  h.system->relaunch_works = false;
  App& app = h.Start();
  app.state.settings.mode = "tun";
  EXPECT_FALSE(app.ObtainTunRights());
  EXPECT_EQ(h.system->relaunches, 1);
  EXPECT_FALSE(app.ShutdownDone());
  EXPECT_EQ(h.Stored().settings.mode, "tun");
  EXPECT_TRUE(app.Shown(app.toast_text).empty()) << app.Shown(app.toast_text);
}

TEST(AppTunRights, GrantRunsInTheBackgroundOnceAndTheClientKeepsRunning) {
  AppHarness h;
  h.system->way = platform::TunRightsWay::GrantCoreCapability;
  h.system->release_grant = false;
  test::MakeFakeCore(h.dir.path(), "good");
  App& app = h.Start();
  EXPECT_FALSE(app.HasTunRights());
  EXPECT_FALSE(app.ObtainTunRights());
  EXPECT_TRUE(app.tun_grant_busy);
  EXPECT_FALSE(app.ObtainTunRights());  // a second press while the dialog is up asks nothing more
  h.system->release_grant = true;
  ASSERT_TRUE(h.DrainUntil([&] { return !app.tun_grant_busy; }));
  EXPECT_EQ(h.system->relaunches, 0);
  EXPECT_FALSE(app.ShutdownDone());
  EXPECT_EQ(h.system->granted_cores, std::vector<std::filesystem::path>{h.dir / "core" / ("xray" + platform::ExecutableSuffix())});
  EXPECT_TRUE(app.HasTunRights());
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::TunGranted).Ru());
}

TEST(AppTunRights, AFailedGrantSaysWhyAndWhatToRunByHand) {
  struct Case {
    platform::GrantOutcome outcome;
    int exit_code;
    const char* lang;
    std::vector<std::string> parts;  // in the toast, in order
  };
  const std::string command = "sudo setcap X ";
  const Case cases[] = {
      {platform::GrantOutcome::PkexecMissing, -1, "en", {"pkexec not found", "Run: " + command}},
      {platform::GrantOutcome::PkexecMissing, -1, "ru", {"pkexec не найден", "Выполните: " + command}},
      {platform::GrantOutcome::Refused, 126, "en", {"refused", "Run: " + command}},
      {platform::GrantOutcome::Refused, 127, "ru", {"отклонено", "Выполните: " + command}},
      {platform::GrantOutcome::SetcapMissing, -1, "en", {"setcap not found", "libcap2-bin", "Run: "}},
      {platform::GrantOutcome::Failed, 1, "en", {"failed", "(code 1)", "Run: " + command}},
  };
  for (const Case& c : cases) {
    AppHarness h;
    h.system->way = platform::TunRightsWay::GrantCoreCapability;
    h.system->grant_outcome = c.outcome;
    h.system->grant_exit_code = c.exit_code;
    App& app = h.Start(std::string(R"({"servers":[],"settings":{"lang":")") + c.lang + "\"}}");
    app.ObtainTunRights();
    ASSERT_TRUE(h.DrainUntil([&] { return !app.tun_grant_busy; }));
    size_t at = 0;
    for (const std::string& part : c.parts) {
      const size_t found = app.Shown(app.toast_text).find(part, at);
      EXPECT_NE(found, std::string::npos) << "'" << part << "' in " << app.Shown(app.toast_text);
      if (found != std::string::npos) at = found + part.size();
    }
    // A click on the toast copies the command it names.
    EXPECT_EQ(app.toast_copy.rfind(command, 0), 0u) << app.toast_copy;
    EXPECT_TRUE(app.Shown(app.toast_text).ends_with(app.toast_copy)) << app.Shown(app.toast_text);
    EXPECT_FALSE(app.HasTunRights());
    EXPECT_FALSE(app.ShutdownDone());
    // The log reads in either language; its Russian form names the failure as before.
    EXPECT_NE(app.log.JoinedText(false).find("Права для TUN не выданы"), std::string::npos) << app.log.JoinedText(false);
  }
}

TEST(AppTunRights, ShutdownEndsAGrantStillWaitingForItsAnswer) {
  AppHarness h;
  h.system->way = platform::TunRightsWay::GrantCoreCapability;
  h.system->release_grant = false;
  App& app = h.Start();
  app.ObtainTunRights();
  app.Shutdown();  // returns: the grant was told to stop and its worker joined
  app.ui_queue->Drain();
  EXPECT_FALSE(app.tun_grant_busy);
  EXPECT_TRUE(app.Shown(app.toast_text).empty()) << app.Shown(app.toast_text);
}

}  // namespace
}  // namespace velmora
