// The dialogs' shared frame, title, body text and button pair.
#include "ui/dialog_frame.h"

#include "imgui_internal.h"
#include "ui/imgui_compat.h"
#include "ui/node_badges.h"
#include "ui/widgets.h"

namespace velmora::ui {

// Frames a dialog and supplies its title, body text and button pair. BeginDialog turns the
// caller's request flag into a single OpenPopup, then reports in each frame whether the dialog is
// open; the other helpers draw inside it. The accent border colour is popped before returning, so
// it doesn't reach the content.
bool BeginDialog(Ui& ui, bool& requested, const char* id, float width) {
  if (requested) {
    ImGui::OpenPopup(id);
    requested = false;
  }
  ImGui::PushStyleColor(ImGuiCol_Border, ui.Accent(1));
  const bool open = BeginModal(id, width, ui.app.dpi_scale);
  ImGui::PopStyleColor();
  return open;
}

void DialogTitle(Ui& ui, const std::string& text, ImU32 colour, bool centred) {
  // The bold font has to be set before the title is shortened, as the fit is measured in the
  // current font.
  ImGui::PushFont(ui.Bold());
  // A title longer than the dialog (a version text from outside) is shortened, never cut off.
  const std::string shown = EllipsizeToWidth(text, ImGui::GetContentRegionAvail().x);
  if (centred) {
    CenteredText(shown, colour);
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(shown.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PopFont();
}

void DialogText(Ui& ui, const char* text, ImU32 colour) {
  ImGui::PushFont(ui.Small());
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

int ButtonPair(Ui& ui, const std::string& first, bool first_enabled, const std::string& second) {
  const float w = (ImGui::GetContentRegionAvail().x - ui.U(8)) / 2;
  // The click is stored, not returned at once, so the second button is still drawn in that frame.
  int clicked = 0;
  if (SecondaryButton(ui, first, w, true, first_enabled)) clicked = 1;
  ImGui::SameLine(0, ui.U(8));
  if (SecondaryButton(ui, second, w, false, true)) clicked = 2;
  return clicked;
}

bool EscapeClosesDialog() {
  if (!compat::KeyPressed(ImGuiKey_Escape)) return false;
  // Takes the focus from the active text field before it is drawn.
  ImGui::ClearActiveID();
  return true;
}

}  // namespace velmora::ui
