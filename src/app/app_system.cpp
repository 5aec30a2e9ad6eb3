// App's side of the settings screen's system rows: the autostart switch with its toasts, and the
// TUN rights button (a relaunch through the elevation prompt, or a capability granted to the
// core file in the background).
#include "app/app.h"

#include "base/path_text.h"

namespace velmora {
namespace {

// What a grant that did not give the core its rights says: what went wrong, and what to run by
// hand when the command is known.
Message GrantFailure(const platform::GrantResult& result, const std::string& command) {
  TextId what = TextId::GrantFailed;
  switch (result.outcome) {
    case platform::GrantOutcome::PkexecMissing: what = TextId::GrantPkexecMissing; break;
    case platform::GrantOutcome::SetcapMissing: what = TextId::GrantSetcapMissing; break;
    case platform::GrantOutcome::CoreMissing: what = TextId::GrantCoreMissing; break;
    case platform::GrantOutcome::Refused: what = TextId::GrantRefused; break;
    default: break;
  }
  Message text(what);
  if (result.outcome == platform::GrantOutcome::Failed && result.exit_code > 0) {
    text = Message(TextId::WithCode, text, result.exit_code);
  }
  if (!command.empty() && result.outcome != platform::GrantOutcome::CoreMissing) {
    text = Message(TextId::GrantRunByHand, text, command);
  }
  return text;
}

}  // namespace

void App::ReadAutostart() {
  workers_.Start([app = this, queue = ui_queue, read = system_.is_autostart_enabled](std::stop_token) {
    const bool on = read();
    queue->Post([app, on] {
      app->autostart_known = true;
      // The switch can be used while the read is still running; the late answer must then not
      // overwrite the user's choice.
      if (!app->autostart_touched) app->autostart_enabled = on;
    });
  });
}

void App::ApplyAutostartSwitch() {
  autostart_touched = true;
  const platform::AutostartChange change = system_.set_autostart(autostart_enabled);
  if (change == platform::AutostartChange::kDone) {
    if (autostart_enabled) {
      ShowToast(Message(TextId::AutostartOn));
    } else {
      ShowToast(Message(TextId::AutostartOff));
    }
    return;
  }
  autostart_enabled = !autostart_enabled;
  if (change == platform::AutostartChange::kNeedsAdmin) {
    // The task was registered by a copy running as administrator (or registering it needs
    // those rights): say so, and the way to them.
    ShowToast(Message(TextId::AutostartNeedsAdmin));
    return;
  }
  ShowToast(Message(TextId::AutostartFailed));
}

bool App::HasTunRights() const { return system_.is_running_as_admin(conn->CorePath()); }

bool App::ObtainTunRights() {
  SaveState();
  if (system_.tun_rights_way == platform::TunRightsWay::RelaunchElevated) {
    if (!system_.relaunch_as_admin()) return false;
    Shutdown();
    return true;
  }
  if (tun_grant_busy || shutdown_done_) return false;
  const std::filesystem::path core = conn->CorePath();
  tun_grant_busy = workers_.Start([app = this, queue = ui_queue, core, grant = system_.grant_tun_capability](std::stop_token stop) {
    platform::GrantResult result = grant(core, stop);
    queue->Post([app, result = std::move(result)] { app->ApplyTunGrant(result); });
  });
  if (tun_grant_busy) log.Log(Message(TextId::TunGrantAsking, PathToUtf8(core)));
  return false;
}

void App::ApplyTunGrant(const platform::GrantResult& result) {
  tun_grant_busy = false;
  if (result.outcome == platform::GrantOutcome::Cancelled) return;
  if (!result.output.empty()) log.Log(result.output);
  if (result.outcome == platform::GrantOutcome::Granted) {
    log.Log(Message(TextId::TunGrantedLog, PathToUtf8(result.core)));
    ShowToast(Message(TextId::TunGranted));
    return;
  }
  const std::string command = system_.manual_grant_command(result.core);
  const Message failure = GrantFailure(result, command);
  log.Log(Message(TextId::TunNotGranted, failure));
  // A click on the toast copies the command it asks to run.
  ShowToast(failure, result.outcome == platform::GrantOutcome::CoreMissing ? std::string() : command);
}

}  // namespace velmora
