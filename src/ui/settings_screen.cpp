// Screen 2, the settings: every user setting as a control in five cards (appearance and
// language; the tunnel; the user's own routing rules; latency and system; logs and information). A change takes effect at
// once: tunnel settings save and, while connected, reconnect so that the core picks them up;
// the latency method re-measures every node; interface settings save and confirm with a toast.
// The last card also offers the reset of the node list (its dialog asks again).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "imgui_internal.h"
#include "base/text.h"
#include "net/device_identity.h"
#include "ui/core_card.h"
#include "ui/root.h"
#include "ui/rules_card.h"
#include "ui/settings_widgets.h"
#include "base/texts.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "version.h"

namespace velmora::ui {
namespace {

void DrawAppearanceCard(Ui& ui) {
  App& app = ui.app;
  Settings& settings = app.state.settings;
  const bool en = ui.English();
  BeginSettingsCard(ui, "##appearance", "[UI_STYLE]", Tr(TextId::AppearanceTitle, en));

  if (LabeledCombo(ui, Tr(TextId::LanguageLabel, en), "##lang", settings.lang, LanguageOptions())) {
    app.SaveState();
    // In the language just chosen.
    app.ShowToast(Tr(TextId::LanguageSwitched, app.IsEnglish()));
  }
  SettingsDivider(ui);

  RowLabel(Tr(TextId::AccentLabel, en));
  ComboColumn(ui);
  float hue = 0, saturation = 0, value = 0;
  ImGui::ColorConvertRGBtoHSV(app.accent[0], app.accent[1], app.accent[2], hue, saturation, value);
  const float width = ui.U(195) - TextSize(ImGui::GetFont(), "#FFFFFF").x - ui.U(8);
  if (HueSlider(ui, "##hue_slider", hue, width, ui.U(20), app.dpi_scale)) {
    float r = 0, g = 0, b = 0;
    ImGui::ColorConvertHSVtoRGB(hue, 0.86f, 0.92f, r, g, b);
    const auto byte = [](float c) { return static_cast<int>(std::clamp(std::lround(c * 255.0f), 0L, 255L)); };
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(r), byte(g), byte(b));
    ApplyTheme(ui, text);
    ui.hue_changed = true;
  }
  if (ImGui::IsItemDeactivated() && ui.hue_changed) {
    ui.hue_changed = false;
    app.SaveState();
    app.ShowToast(Tr(TextId::ThemeSaved, en));
  }
  ImGui::SameLine(0, ui.U(8));
  ImGui::TextColored(ui.Accent(1), "%s", settings.theme.c_str());
  SettingsDivider(ui);
  if (LabeledSwitch(ui, Tr(TextId::ReduceMotionLabel, en), "##reduce_motion", settings.reduce_motion)) app.SaveState();
  SettingsDivider(ui);
  if (LabeledCombo(ui, Tr(TextId::CloseActionLabel, en), "##close_action", settings.close_action, CloseActionOptions())) {
    app.SaveState();
  }
  EndCard(ui);
}

// The rights button: App relaunches elevated (and is then shut down, so the process ends at
// once) or grants the core its capability in the background.
void Elevate(Ui& ui) {
  if (ui.app.ObtainTunRights() && ui.services.system.exit_process) ui.services.system.exit_process(0);
}

void DrawTunnelSettingsCard(Ui& ui) {
  App& app = ui.app;
  Settings& settings = app.state.settings;
  const bool en = ui.English();
  BeginSettingsCard(ui, "##network", "[TUNNEL]", Tr(TextId::TunnelSettingsTitle, en));

  if (LabeledCombo(ui, Tr(TextId::RoutingLabel, en), "##route", settings.route, RouteOptions())) {
    app.ReconnectToApply(true);
  }
  SettingsDivider(ui);

  if (LabeledCombo(ui, Tr(TextId::TunnelModeLabel, en), "##mode", settings.mode, ModeOptions())) {
    app.ReconnectToApply(true);
  }
  if (settings.mode == "tun" && !app.HasTunRights()) {
    const bool relaunch = app.TunRightsWay() == platform::TunRightsWay::RelaunchElevated;
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.98f, 0.75f, 0.14f, 1.0f));
    ImGui::TextWrapped("%s", Tr(relaunch ? TextId::TunNeedsAdmin : TextId::TunNeedsCoreRights, en));
    ImGui::PopStyleColor();
    // Disabled while the system's authentication dialog of a grant is up.
    if (SecondaryButton(ui, Label(relaunch ? TextId::RestartAsAdmin : TextId::GrantTunRights, en, "##elevate"), 0, false,
                        !app.tun_grant_busy)) {
      Elevate(ui);
    }
  }
  SettingsDivider(ui);

  if (LabeledCombo(ui, Tr(TextId::IpPreferLabel, en), "##ippref", settings.ip_prefer, IpPreferOptions())) {
    app.ReconnectToApply(true);
  }
  SettingsDivider(ui);

  if (LabeledCombo(ui, Tr(TextId::DnsLabel, en), "##dns", settings.dns, DnsOptions())) app.ReconnectToApply(true);
  SettingsDivider(ui);

  ToggleRow(ui, Tr(TextId::AdBlockLabel, en), "##adblock", settings.adblock, true);
  ToggleRow(ui, Tr(TextId::FragmentLabel, en), "##fragment", settings.fragment, true);
  ToggleRow(ui, Tr(TextId::MuxLabel, en), "##mux", settings.mux, true);
  ToggleRow(ui, Tr(TextId::AllowLanLabel, en), "##lan", settings.allow_lan, true);
  EndCard(ui);
}

void DrawSystemCard(Ui& ui) {
  App& app = ui.app;
  Settings& settings = app.state.settings;
  const bool en = ui.English();
  BeginSettingsCard(ui, "##system", "[SYSTEM]", Tr(TextId::PingSystemTitle, en));

  if (LabeledCombo(ui, Tr(TextId::PingMethodLabel, en), "##pingm", settings.ping_method, PingMethodOptions())) {
    app.SaveState();
    app.PingAll();
  }
  SettingsDivider(ui);

  std::string target = std::to_string(settings.url_target);
  if (LabeledCombo(ui, Tr(TextId::CheckTargetLabel, en), "##urlt", target, CheckTargetOptions())) {
    settings.url_target = target == "1" ? 1 : 0;
    app.SaveState();
  }
  SettingsDivider(ui);

  ToggleRow(ui, Tr(TextId::GameModeLabel, en), "##game", settings.game_mode, true);
  ToggleRow(ui, Tr(TextId::InsecureLabel, en), "##insecure", settings.insecure, true);
  ToggleRow(ui, Tr(TextId::FailoverLabel, en), "##failover", settings.failover, false);
  ToggleRow(ui, Tr(TextId::AutoconnectLabel, en), "##autoconn", settings.autoconnect, false);

  // Windows starts the client at logon; elsewhere it is the desktop's login.
  const TextId autostart = DeviceOsName() == "Windows" ? TextId::AutostartLabel : TextId::AutostartAtLoginLabel;
  if (LabeledSwitch(ui, Tr(autostart, en), "##autostart", app.autostart_enabled)) app.ApplyAutostartSwitch();
  SettingsDivider(ui);

  if (ui.computer_name.empty()) {
    ui.computer_name = ComputerName();
    ui.os_version = OsVersionText();
    ui.device_id = DeviceId(app.data_dir);
  }
  // The version alone where it names the system already ("Debian GNU/Linux 12", not "Linux Debian
  // GNU/Linux 12"); else the system's name before it ("Windows 10 (Build 19045)").
  const std::string os = DeviceOsName();
  const std::string system =
      ToLower(ui.os_version).find(ToLower(os)) != std::string::npos ? ui.os_version : os + " " + ui.os_version;
  ImGui::TextColored(ImVec4(0.55f, 0.55f, 0.60f, 1.0f), "%s: %s  |  %s", Tr(TextId::DeviceLabel, en),
                     ui.computer_name.c_str(), system.c_str());
  const ImVec4 dim(0.45f, 0.45f, 0.50f, 1.0f);
  ImGui::TextColored(dim, "HWID: %s", ui.device_id.c_str());
  ImGui::TextColored(dim, "Version: %s", kDisplayVersion);
  EndCard(ui);
}

void DrawLogsCard(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  BeginSettingsCard(ui, "##logs", "[OTHER]", Tr(TextId::LogsTitle, en));

  const float w = (ImGui::GetContentRegionAvail().x - ui.U(8)) / 2;
  if (SecondaryButton(ui, Label(ui.logs_open ? TextId::HideLogs : TextId::ShowLogs, en, "##logsbtn"), w, false, true)) {
    ui.logs_open = !ui.logs_open;
  }
  ImGui::SameLine(0, ui.U(8));
  if (SecondaryButton(ui, Label(TextId::WhatsNew, en, "##changelog"), w, false, true)) ui.changelog_requested = true;

  if (ui.logs_open) {
    const int32_t count = app.log.ChangeCount();
    // The log is kept as Messages: a language switch renders it again in the new language.
    if (count != ui.log_seen_count || (en != ui.log_view_english && !ui.log_view.empty())) {
      ui.log_view = app.log.JoinedText(en);
      ui.log_seen_count = count;
      ui.log_view_english = en;
    }
    ImGui::Dummy(ImVec2(0, ui.U(4)));
    ImGui::PushStyleColor(ImGuiCol_Text, kMutedTextColor);
    ReadOnlyTextBox("##logbox", ui.log_view.empty() ? std::string(Tr(TextId::CoreIdle, en)) : ui.log_view,
                    ImVec2(-FLT_MIN, ui.U(140)));
    ImGui::PopStyleColor();
    if (SecondaryButton(ui, Label(TextId::CopyLogs, en, "##copylogs"), 0, false, true)) {
      if (ui.services.desktop && ui.services.desktop->SetClipboardText(ui.log_view)) {
        app.ShowToast(Tr(TextId::LogsCopied, en));
      }
    }
  }
  if (SecondaryButton(ui, Label(TextId::ResetListButton, en, "##resetall"), 0, false, true)) {
    ui.reset_requested = true;
    ui.reset_requested_at = app.UiNow();
  }
  EndCard(ui);
}

}  // namespace

void DrawSettings(Ui& ui) {
  Settings& settings = ui.app.state.settings;
  // An index past the two check targets names none: the first is used.
  if (settings.url_target > 1) settings.url_target = 0;
  ImGui::PushFont(ui.Small());
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ui.U(5));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  DrawAppearanceCard(ui);
  DrawTunnelSettingsCard(ui);
  DrawCoreCard(ui);
  DrawRulesCard(ui);
  DrawSystemCard(ui);
  DrawLogsCard(ui);
  // Room to scroll the last card clear of the floating buttons at the bottom right.
  ImGui::Dummy(ImVec2(0, ui.U(44)));
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
}

}  // namespace velmora::ui
