// App's side of the settings screen's system rows: the autostart switch with its toasts, and the
// TUN rights button (a relaunch through the elevation prompt, or a capability granted to the
// core file in the background).
#include "app/app.h"

#include "base/path_text.h"

namespace velmora {
namespace {

struct Bilingual {
  const char* en;
  const char* ru;
};

// The toast of a grant that did not give the core its rights: what went wrong, and what to run
// by hand when the command is known.
std::string GrantFailureToast(const platform::GrantResult& result, bool english, const std::string& command) {
  Bilingual what{"", ""};
  switch (result.outcome) {
    case platform::GrantOutcome::PkexecMissing:
      what = {"pkexec not found, TUN rights not granted.", "pkexec не найден, права для TUN не выданы."};
      break;
    case platform::GrantOutcome::SetcapMissing:
      what = {"setcap not found (package libcap2-bin).", "setcap не найден (пакет libcap2-bin)."};
      break;
    case platform::GrantOutcome::CoreMissing:
      what = {"Xray core not found.", "Ядро Xray не найдено."};
      break;
    case platform::GrantOutcome::Refused:
      what = {"Authentication refused, TUN rights not granted.", "Подтверждение отклонено, права для TUN не выданы."};
      break;
    default:
      what = {"Granting TUN rights failed.", "Не удалось выдать права для TUN."};
      break;
  }
  std::string text = english ? what.en : what.ru;
  if (result.outcome == platform::GrantOutcome::Failed && result.exit_code > 0) {
    text += (english ? " (code " : " (код ") + std::to_string(result.exit_code) + ")";
  }
  if (!command.empty() && result.outcome != platform::GrantOutcome::CoreMissing) {
    text += english ? " Run: " : " Выполните: ";
    text += command;
  }
  return text;
}

}  // namespace

void App::ReadAutostart() {
  workers_.Start([app = this, queue = ui_queue, read = system_.is_autostart_enabled](std::stop_token) {
    const bool on = read();
    queue->Post([app, on] {
      app->autostart_known = true;
      if (!app->autostart_touched) app->autostart_enabled = on;
    });
  });
}

void App::ApplyAutostartSwitch() {
  autostart_touched = true;
  const platform::AutostartChange change = system_.set_autostart(autostart_enabled);
  if (change == platform::AutostartChange::kDone) {
    if (autostart_enabled) {
      ShowToast(IsEnglish() ? "Autostart enabled" : "Автозапуск включен");
    } else {
      ShowToast(IsEnglish() ? "Autostart disabled" : "Автозапуск отключен");
    }
    return;
  }
  autostart_enabled = !autostart_enabled;
  if (change == platform::AutostartChange::kNeedsAdmin) {
    // The task was registered by a copy running as administrator (or registering it needs
    // those rights): say so, and the way to them.
    ShowToast(IsEnglish() ? "Autostart not changed: administrator rights are needed (RESTART AS ADMIN)"
                          : "Автозапуск не изменён: нужны права администратора (ПЕРЕЗАПУСТИТЬ ОТ АДМИНА)");
    return;
  }
  ShowToast(IsEnglish() ? "Failed to change autostart" : "Не удалось изменить автозапуск");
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
  if (tun_grant_busy) log.Log("Запрос прав для TUN: " + PathToUtf8(core));
  return false;
}

void App::ApplyTunGrant(const platform::GrantResult& result) {
  tun_grant_busy = false;
  if (result.outcome == platform::GrantOutcome::Cancelled) return;
  if (!result.output.empty()) log.Log(result.output);
  if (result.outcome == platform::GrantOutcome::Granted) {
    log.Log("Ядру выданы права для TUN: " + PathToUtf8(result.core));
    ShowToast(IsEnglish() ? "TUN rights granted to the core" : "Ядру выданы права для TUN");
    return;
  }
  const std::string command = system_.manual_grant_command(result.core);
  log.Log("Права для TUN не выданы: " + GrantFailureToast(result, false, command));
  // A click on the toast copies the command it asks to run.
  ShowToast(GrantFailureToast(result, IsEnglish(), command),
            result.outcome == platform::GrantOutcome::CoreMissing ? std::string() : command);
}

}  // namespace velmora
