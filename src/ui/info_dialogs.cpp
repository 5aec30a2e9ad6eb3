// The dialogs that only inform: support (the donors and the donation QR picture), the changelog
// of this version, and the update offer, whose download button opens only the http(s) link the
// update check kept.
#include <algorithm>
#include <cfloat>

#include "imgui_internal.h"
#include "net/http_client.h"
#include "ui/dialog_frame.h"
#include "ui/root.h"
#include "base/texts.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "version.h"

namespace velmora::ui {
namespace {

// Draws three popups that share one pattern: BeginDialog returns false when there is nothing to
// draw, and once it returns true every way out must reach EndPopup, including the early return on
// Escape. The support dialog shows the donor list and the donation picture, the changelog dialog
// shows a fixed text, and the update dialog shows what the update check left in App. Only the last
// one acts beyond closing itself, by opening a link or raising a toast.
struct Donor {
  Message name;
  int rubles;
};

// Drawn in this order. Names are Messages, rendered each frame, so a name given by TextId follows
// the interface language while a literal one is fixed.
const Donor kDonors[] = {
    {Message(TextId::DonorArtyom), 200},
    {Message("Mira K."), 200},
};

void DrawDonors(Ui& ui) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, WithAlpha(kCardColor, 153));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, ui.U(8));
  const bool visible = ImGui::BeginChild("##donors_list", ImVec2(0, ui.U(90)), true);
  // The styles are popped right after BeginChild, which has already used them, so they don't reach
  // the rows and the pops happen even when the list is not visible.
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  if (visible) {
    const bool en = ui.English();
    for (const Donor& donor : kDonors) {
      const std::string name = donor.name.Render(en);
      // Scopes widget ids in the row by the rendered name.
      ImGui::PushID(name.c_str());
      ImGui::Dummy(ImVec2(0, ui.U(2)));
      ImGui::SetCursorPosX(ui.U(10));
      ImGui::TextColored(ui.Accent(1), "★ %s", name.c_str());
      // The offset counts from the window's left edge, so the amounts line up in one column
      // whatever the length of the name.
      ImGui::SameLine(ImGui::GetWindowWidth() - ui.U(70));
      ImGui::TextUnformatted(Message(TextId::DonationRubles, donor.rubles).Render(en).c_str());
      ImGui::Dummy(ImVec2(0, ui.U(2)));
      ImGui::Separator();
      ImGui::PopID();
    }
  }
  // Needed even when BeginChild returned false, as ImGui requires the pair.
  ImGui::EndChild();
}

}  // namespace

void DrawSupportDialog(Ui& ui) {
  const bool en = ui.English();
  if (!BeginDialog(ui, ui.support_requested, "##support", ui.U(340))) return;
  if (EscapeClosesDialog()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  DialogTitle(ui, Tr(TextId::SupportTitle, en), kPrimaryTextColor, true);
  ImGui::Dummy(ImVec2(0, ui.U(4)));
  DialogText(ui, Tr(TextId::SupportThanks, en), kSecondaryTextColor);
  ImGui::Dummy(ImVec2(0, ui.U(8)));
  DrawDonors(ui);
  ImGui::Dummy(ImVec2(0, ui.U(8)));
  const Picture qr = ui.DonateQr();
  // Without a loaded texture, a red line naming the expected file takes the place of the caption
  // and picture; the rest of the dialog still works.
  if (qr.texture) {
    ImGui::PushFont(ui.Bold());
    CenteredText(Tr(TextId::ScanToDonate, en), kPrimaryTextColor);
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, ui.U(4)));
    const float side = ui.U(160);
    // Centres the square: at a scale of 1 and a window 340 wide, it starts at (340 - 160) / 2 =
    // 90.
    ImGui::SetCursorPosX((ImGui::GetWindowWidth() - side) / 2);
    ImGui::Image(qr.texture, ImVec2(side, side));
    ImGui::Dummy(ImVec2(0, ui.U(8)));
  } else {
    ImGui::TextColored(ImVec4(1, 0, 0, 1), "assets/donate_qr.png not found");
  }
  if (SecondaryButton(ui, Label(TextId::CloseUpper, en, "##close_sup"), 0, false, true)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// The width is the smaller of the preferred one and the viewport less a margin: at a scale of 1, a
// 420 wide viewport gives min(460, 390) = 390.
void DrawChangelogDialog(Ui& ui) {
  const bool en = ui.English();
  // A margin from the window's edges on each side.
  const float width = std::min(ui.U(460), ImGui::GetMainViewport()->Size.x - ui.U(30));
  if (!BeginDialog(ui, ui.changelog_requested, "##changelog", width)) return;
  if (EscapeClosesDialog()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  DialogTitle(ui, std::string(Tr(TextId::ChangelogTitle, en)) + kDisplayVersion, ui.AccentU32(1), true);
  ImGui::Dummy(ImVec2(0, ui.U(6)));
  ImGui::PushFont(ui.Regular());
  ImGui::PushStyleColor(ImGuiCol_Text, kPrimaryTextColor);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ui.U(10), ui.U(10)));
  // A width of -FLT_MIN makes ImGui stretch the box to the right edge of the content area.
  ReadOnlyTextBox("##changelog_text", Tr(TextId::ChangelogText, en), ImVec2(-FLT_MIN, ui.U(320)));
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, ui.U(8)));
  if (SecondaryButton(ui, Label(TextId::CloseUpper, en, "##close_cl"), 0, false, true)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// The popup's request flag is App's own update_available, so the offer appears without a click.
void DrawUpdateDialog(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  if (!BeginDialog(ui, app.update_available, "##update", ui.U(360))) return;
  if (EscapeClosesDialog()) {  // as LATER
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  DialogTitle(ui, Tr(TextId::UpdateTitle, en) + app.latest_version, ui.AccentU32(1), true);
  ImGui::Dummy(ImVec2(0, ui.U(6)));
  ImGui::PushFont(ui.Small());
  ImGui::PushStyleColor(ImGuiCol_Text, kPrimaryTextColor);
  ReadOnlyTextBox("##update_text", app.changelog.empty() ? std::string(Tr(TextId::NoDetails, en)) : app.changelog,
                  ImVec2(-FLT_MIN, ui.U(150)));
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, ui.U(8)));
  // Gives 1 for download, 2 for later and 0 while neither is clicked.
  const int clicked =
      ButtonPair(ui, Label(TextId::DownloadButton, en, "##dl"), true, Label(TextId::LaterButton, en, "##later"));
  if (clicked == 1) {
    // Only a web link is opened; anything else (a file:// link of a tampered manifest) is
    // refused, and the user is told why nothing opens.
    if (IsHttpUrl(app.download_url)) {
      OpenLinks(ui, {app.download_url});
    } else {
      app.ShowToast(Tr(TextId::DownloadLinkRefused, en));
    }
  }
  // Either button closes the dialog, a refused link included; the toast is drawn outside this
  // popup and outlives it.
  if (clicked != 0) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace velmora::ui
