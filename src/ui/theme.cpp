// Theme: the accent read from its stored text, the style colour table and the base metrics.
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/imgui_compat.h"

namespace velmora::ui {
namespace {

// Relative luminance of an sRGB colour (WCAG 2.x).
// Computed in double: the default accent #E11D48 reaches 4.5002 against the light text.
double Luminance(ImU32 c) {
  // Undoes the sRGB curve for one channel. The mask discards the higher channels left over after
  // the shift, so the shifted colour can be passed as it is.
  const auto channel = [](unsigned value) {
    const double v = static_cast<double>(value & 0xFF) / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c >> IM_COL32_R_SHIFT) + 0.7152 * channel(c >> IM_COL32_G_SHIFT) +
         0.0722 * channel(c >> IM_COL32_B_SHIFT);
}

}  // namespace

float ContrastRatio(ImU32 a, ImU32 b) {
  const double la = Luminance(a), lb = Luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter. The 0.05 keeps
  // the divisor above zero: white on black gives 1.05 / 0.05 = 21.
  return static_cast<float>((std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05));
}

ImU32 LabelColourOn(ImU32 fill) {
  const float light = ContrastRatio(kPrimaryTextColor, fill);
  if (light >= 4.5f) return kPrimaryTextColor;
  // Strictly greater, so a tie stays with the light text.
  return ContrastRatio(kWindowColor, fill) > light ? kWindowColor : kPrimaryTextColor;
}

namespace {

// A colour written as 0xRRGGBB.
ImVec4 Rgb(uint32_t hex, float alpha) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                static_cast<float>(hex & 0xFF) / 255.0f, alpha);
}

ImVec4 Accent(const std::array<float, 4>& accent, float alpha) { return ImVec4(accent[0], accent[1], accent[2], alpha); }

}  // namespace

std::array<float, 4> ParseHexColor(const std::string& text, float alpha) {
  // One "#" is skipped because %x would stop at it and read nothing. Shorter text is not widened:
  // "#FFF" is read as 0x000FFF, that is red 0, green 15, blue 255.
  const char* rest = text.c_str() + ((!text.empty() && text[0] == '#') ? 1 : 0);
  unsigned int value = 0;
  if (std::sscanf(rest, "%x", &value) != 1) value = 0;
  return {static_cast<float>((value >> 16) & 0xFF) / 255.0f, static_cast<float>((value >> 8) & 0xFF) / 255.0f,
          static_cast<float>(value & 0xFF) / 255.0f, alpha};
}

std::string NormalizeAccentText(const std::string& text) {
  return (text.size() == 7 && text[0] == '#') ? text : std::string(kDefaultAccent);
}

float WelcomeHueShift(const std::array<float, 4>& accent) {
  float h = 0, s = 0, v = 0;
  ImGui::ColorConvertRGBtoHSV(accent[0], accent[1], accent[2], h, s, v);
  // h runs from 0 to 1, so the raw difference lies between -310 and 50, and the loops turn it the
  // short way round. The default #E11D48 has a hue near 347, a shift of about 37; pure red has hue
  // 0, and its -310 becomes 50.
  float shift = h * 360.0f - 310.0f;
  while (shift > 180.0f) shift -= 360.0f;
  while (shift < -180.0f) shift += 360.0f;
  return shift;
}

// Needs a current ImGui context and has to run after ApplyBaseStyle, whose StyleColorsDark call
// overwrites the whole colour table, accent included.
void ApplyAccentToStyle(const std::array<float, 4>& accent) {
  ImVec4* c = ImGui::GetStyle().Colors;
  c[ImGuiCol_Text] = Rgb(0xFAFAFA, 1);
  c[ImGuiCol_TextDisabled] = Rgb(0x71717A, 1);
  c[ImGuiCol_WindowBg] = Rgb(0x09090B, 1);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = Rgb(0x111114, 0.98f);
  c[ImGuiCol_Border] = Rgb(0x27272A, 1);
  c[ImGuiCol_FrameBg] = Rgb(0x09090B, 1);
  c[ImGuiCol_FrameBgHovered] = Rgb(0x18181B, 1);
  c[ImGuiCol_FrameBgActive] = Rgb(0x18181B, 1);
  c[ImGuiCol_Button] = Rgb(0x18181B, 1);
  c[ImGuiCol_ButtonHovered] = Accent(accent, 0.35f);
  c[ImGuiCol_ButtonActive] = Accent(accent, 0.55f);
  c[ImGuiCol_Header] = Accent(accent, 0.22f);
  c[ImGuiCol_HeaderHovered] = Accent(accent, 0.30f);
  c[ImGuiCol_HeaderActive] = Accent(accent, 0.45f);
  c[ImGuiCol_CheckMark] = Accent(accent, 1);
  c[ImGuiCol_SliderGrab] = Accent(accent, 1);
  c[ImGuiCol_TextSelectedBg] = Accent(accent, 0.35f);
  c[compat::kColNavCursor] = Accent(accent, 1);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = Rgb(0x27272A, 1);
  c[ImGuiCol_ScrollbarGrabHovered] = Accent(accent, 1);
  c[ImGuiCol_ScrollbarGrabActive] = Accent(accent, 1);
  c[ImGuiCol_ModalWindowDimBg] = Rgb(0x050507, 0.85f);
  c[ImGuiCol_Separator] = Rgb(0x18181B, 1);
}

// The scaled metrics are assigned as a constant times s, not multiplied onto the current value, so
// a second call with another scale does not accumulate. At 1.5 the frame padding is 9 x 6. Border
// sizes stay unscaled.
void ApplyBaseStyle(float s) {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowBorderSize = 0;
  style.PopupRounding = 8 * s;
  style.PopupBorderSize = 1;
  style.FramePadding = ImVec2(6 * s, 4 * s);
  style.FrameRounding = 5 * s;
  style.ItemSpacing = ImVec2(6 * s, 6 * s);
  style.ScrollbarSize = 4 * s;
  style.ScrollbarRounding = 4 * s;
  style.GrabRounding = 4 * s;
}

}  // namespace velmora::ui
