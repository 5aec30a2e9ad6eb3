// Combo rows, the switch, the hue bar and the row layout of the settings screen.
#include "ui/settings_widgets.h"

#include <algorithm>
#include <cmath>

#include "imgui_internal.h"
#include "ui/item_hooks.h"
#include "ui/node_badges.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

// Turns a hue of 0..1 into the bar's colour at saturation 0.86 and value 0.92. DrawAppearanceCard
// builds the accent with the same two numbers, so the knob shows the colour that gets applied;
// change both places together. Hue 0 gives the red #EB2121.
ImU32 HueColour(float hue) {
  float r = 0, g = 0, b = 0;
  ImGui::ColorConvertHSVtoRGB(hue, 0.86f, 0.92f, r, g, b);
  return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, 1));
}

}  // namespace

bool ComboRow(Ui& ui, const char* id, std::string& value, std::span<const Option> options) {
  const bool en = ui.English();
  const char* label = OptionLabel(options, value, en);
  const std::string full = label ? label : value;
  // A label longer than the box ("Real delay (through the core)") is shortened with "..." like
  // the other long texts, the whole of it in the tooltip, instead of being cut off mid-word.
  const float width = ui.U(195);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float room = width - ImGui::GetFrameHeight() - style.FramePadding.x * 2;
  const std::string preview = EllipsizeToWidth(full, room);
  ImGui::SetNextItemWidth(width);
  const ImGuiID combo_id = ImGui::GetID(id);
  const bool open = ImGui::BeginCombo(id, preview.c_str());
  ReportItemLabel(combo_id, id);
  if (!open && preview != full && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", full.c_str());
  bool picked = false;
  if (open) {
    for (const Option& option : options) {
      const bool selected = value == option.value;
      const std::string item = std::string(Tr(option.label, en)) + "##" + option.value;
      if (ImGui::Selectable(item.c_str(), selected) && !selected) {
        value = option.value;
        picked = true;
      }
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return picked;
}

bool ToggleSwitch(Ui& ui, const char* id, bool& flag) {
  const ImVec2 size(ui.U(34), ui.U(18));
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImGuiID key = ImGui::GetID(id);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The fallback is the resting position for flag, so a switch drawn for the first time does not
  // slide into place.
  float anim = storage->GetFloat(key, flag ? 1.0f : 0.0f);
  const bool clicked = ImGui::InvisibleButton(id, size);
  ReportLastItemLabel(id);
  if (clicked) flag = !flag;
  const float target = flag ? 1.0f : 0.0f;
  // Each frame covers a share of the distance left: at 60 frames a second about 0.23, so a knob
  // starting at 0 moves to 0.23, then 0.41. The cap at 1 makes a frame longer than 1/14 s land on
  // the target instead of overshooting.
  anim += std::min(14.0f * ImGui::GetIO().DeltaTime, 1.0f) * (target - anim);
  storage->SetFloat(key, anim);

  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 b = a + size;
  list->AddRectFilled(a, b, flag ? ui.AccentU32(0.25f) : kChipColor, ui.U(9));
  list->AddRect(a, b, flag ? ui.AccentU32(1) : IM_COL32(0x3F, 0x3F, 0x46, 0xFF), ui.U(9), 0, 1.0f);
  list->AddCircleFilled(ImVec2(a.x + ui.U(8) + ui.U(16) * anim, a.y + size.y / 2), ui.U(6),
                        flag ? ui.AccentU32(1) : kSecondaryTextColor);
  return clicked;
}

// The invisible button must stay the last item submitted: the caller asks IsItemDeactivated
// afterwards to save once on release. The drawing goes through the draw list, which adds no item.
bool HueSlider(Ui& ui, const char* id, float& hue, float width, float height, float s) {
  (void)ui;
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton(id, ImVec2(width, height));
  ReportLastItemLabel(id);
  const bool held = ImGui::IsItemActive();
  const bool hovered = ImGui::IsItemHovered();
  bool changed = false;
  if (held && width > 0) {
    // The button stays active when the mouse leaves it while held, hence the clamp. With the bar
    // at x 100 and 200 wide, a mouse at 150 gives 0.25 and one at 350 gives 1.
    const float f = std::clamp((ImGui::GetIO().MousePos.x - a.x) / width, 0.0f, 1.0f);
    // Ignores tiny offsets, such as those left when the caller converts the hue to an 8-bit colour
    // and back.
    if (std::fabs(f - hue) > 0.0005f) {
      hue = f;
      changed = true;
    }
  }

  ImDrawList* list = ImGui::GetWindowDrawList();
  const float cy = a.y + height / 2;
  const float top = cy - 4 * s, bottom = cy + 4 * s;
  const float segment = width / 12;
  // Pure hues blend linearly in RGB between multiples of 1/6, and twelve segments put a boundary
  // on each of these, so plain corner gradients reproduce the rainbow.
  for (int i = 0; i < 12; ++i) {
    const ImU32 left = HueColour(static_cast<float>(i) / 12), right = HueColour(static_cast<float>(i + 1) / 12);
    const float x0 = a.x + segment * static_cast<float>(i);
    list->AddRectFilledMultiColor(ImVec2(x0, top), ImVec2(x0 + segment, bottom), left, right, right, left);
  }
  list->AddRect(ImVec2(a.x, top), ImVec2(a.x + width, bottom), kBorderColor, 4 * s, 0, 1.0f);

  const ImVec2 knob(a.x + width * std::clamp(hue, 0.0f, 1.0f), cy);
  const float r = (held || hovered ? 8.0f : 7.0f) * s;
  list->AddCircleFilled(knob, r + 1.5f * s, WithAlpha(kWindowColor, 229));
  list->AddCircleFilled(knob, r, HueColour(hue));
  list->AddCircle(knob, r, IM_COL32_WHITE, 0, 1.6f * s);
  return changed;
}

void RowLabel(const char* text) {
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, kSecondaryLabelColor);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// The card narrows the content region to its inner edge, so its right end is the column's end
// (the window's width less the card padding when no scroll bar is shown). The position is set
// after SameLine, whose own offset would count from the card's group instead of the window.
void ComboColumn(Ui& ui) {
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetContentRegionMax().x - ui.U(195));
}

// The 34 repeats the width of ToggleSwitch; the two must change together.
void SwitchColumn(Ui& ui) {
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetContentRegionMax().x - ui.U(34));
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ui.U(2));
}

void SettingsDivider(Ui& ui) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  // The draw list takes no layout space, so the Dummy below reserves the 6 units that have this
  // line in their middle.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + ui.U(3)), ImVec2(p.x + w, p.y + ui.U(3)), kChipColor, 1.0f);
  ImGui::Dummy(ImVec2(0, ui.U(6)));
}

// Opens a card that the caller must close with EndCard.
void BeginSettingsCard(Ui& ui, const char* id, const char* tag, const char* title) {
  BeginCard(ui, id);
  CardHeader(ui, tag, title);
  ImGui::Dummy(ImVec2(0, ui.U(4)));
}

bool LabeledCombo(Ui& ui, const char* label, const char* id, std::string& value, std::span<const Option> options) {
  RowLabel(label);
  ComboColumn(ui);
  return ComboRow(ui, id, value, options);
}

bool LabeledSwitch(Ui& ui, const char* label, const char* id, bool& flag) {
  RowLabel(label);
  SwitchColumn(ui);
  return ToggleSwitch(ui, id, flag);
}

bool ToggleRow(Ui& ui, const char* label, const char* id, bool& flag, bool reconnect) {
  const bool flipped = LabeledSwitch(ui, label, id, flag);
  // flag already holds its new state here. The call is made for a false reconnect too, since the
  // flip still has to be saved.
  if (flipped) ui.app.ReconnectToApply(reconnect);
  SettingsDivider(ui);
  return flipped;
}

}  // namespace velmora::ui
