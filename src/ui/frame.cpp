// The frame of the whole interface in its fixed order: worker results and the quiet ping first,
// then the background, the root window (header, the screen of the moment, footer) and everything
// floating above it, each dialog drawn when its request flag is up.
#include "imgui.h"
#include "ui/background.h"
#include "ui/root.h"
#include "ui/tray.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

constexpr ImGuiWindowFlags kRootFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

void Tick(Ui& ui) {
  App& app = ui.app;
  // 1. Worker results first, so the frame draws the state after all of them.
  app.ui_queue->Drain();
  app.TickSubscriptions();

  // 2. The selected node is re-measured every 20 s, starting after the first 5 s, counted from
  // the first tick. On App's clock, not the interface library's: that one stands still while
  // the window is minimised and no interface frame runs.
  if (!ui.first_tick_at) ui.first_tick_at = app.UiNow();
  const double now = app.UiNow() - *ui.first_tick_at;
  if (now >= ui.next_quiet_ping) {
    ui.next_quiet_ping = now + 20;
    if (now > 5) app.PingSelectedQuiet();
  }
}

void Render(Ui& ui) {
  App& app = ui.app;
  Tick(ui);

  DrawBackground(ui);

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ui.U(18), ui.U(8)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##root", nullptr, kRootFlags);
  ImGui::PopStyleVar(2);

  DrawHeader(ui);

  const float height = ImGui::GetContentRegionAvail().y - ui.U(22);
  if (ImGui::BeginChild("##screen", ImVec2(0, height), false, ImGuiWindowFlags_NoBackground)) {
    switch (app.screen) {
      case Screen::kImport:
        DrawImportPanel(ui);
        break;
      case Screen::kTunnel:
        DrawTunnelCard(ui);
        break;
      case Screen::kSettings:
        DrawSettings(ui);
        break;
    }
  }
  ImGui::EndChild();

  DrawFooter(ui);
  ImGui::End();

  // Above the root.
  DrawNodesPanel(ui);
  DrawSubscriptionsPanel(ui);
  DrawFloatingButtons(ui);
  DrawSupportDialog(ui);
  DrawManualKeysDialog(ui);
  DrawResetDialog(ui);
  DrawSubscriptionDialogs(ui);
  DrawRenameNodeDialog(ui);
  DrawChangelogDialog(ui);
  DrawUpdateDialog(ui);
  DrawCloseAskDialog(ui);
  DrawDiagnoseDialog(ui);
  UpdateQrImport(ui);
  DrawToast(ui);
  ui.popup_was_open = ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

}  // namespace velmora::ui
