// The accent: which stored texts are accepted, how they read as colours, the welcome animation's
// hue shift, and the style entries the accent drives.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/theme.h"

namespace velmora::test {
namespace {

TEST(Theme, AccentTextIsSevenBytesStartingWithHash) {
  struct Case {
    std::string text;
    std::string used;
  } cases[] = {
      {"", "#E11D48"},         {"E11D48", "#E11D48"},    {"#abc", "#E11D48"},
      {"#E11D48 ", "#E11D48"}, {"#22C55E", "#22C55E"},   {"#zzzzzz", "#zzzzzz"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::NormalizeAccentText(c.text), c.used) << '"' << c.text << '"';
}

TEST(Theme, ParseHexColorReadsLeadingHexDigits) {
  struct Case {
    std::string text;
    int r, g, b;
  } cases[] = {
      {"#E11D48", 0xE1, 0x1D, 0x48}, {"#e11d48", 0xE1, 0x1D, 0x48}, {"E11D48", 0xE1, 0x1D, 0x48},
      {"#zzzzzz", 0, 0, 0},          {"#12zz34", 0, 0, 0x12},       {"", 0, 0, 0},
      {"#", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto rgba = ui::ParseHexColor(c.text, 0.5f);
    EXPECT_FLOAT_EQ(rgba[0], c.r / 255.0f) << c.text;
    EXPECT_FLOAT_EQ(rgba[1], c.g / 255.0f) << c.text;
    EXPECT_FLOAT_EQ(rgba[2], c.b / 255.0f) << c.text;
    EXPECT_FLOAT_EQ(rgba[3], 0.5f) << c.text;
  }
}

TEST(Theme, WelcomeHueShiftMovesHue310OntoTheAccent) {
  EXPECT_NEAR(ui::WelcomeHueShift(ui::ParseHexColor("#E11D48", 1)), 36.8, 0.1);
  // A magenta of hue 310 itself needs no shift; pure red (hue 0) is 50 degrees on.
  EXPECT_NEAR(ui::WelcomeHueShift(ui::ParseHexColor("#FF00D4", 1)), 0.0, 0.2);
  EXPECT_NEAR(ui::WelcomeHueShift(ui::ParseHexColor("#FF0000", 1)), 50.0, 0.01);
  // Blue (hue 240) lies 70 degrees below.
  EXPECT_NEAR(ui::WelcomeHueShift(ui::ParseHexColor("#0000FF", 1)), -70.0, 0.01);
}

TEST(Theme, AccentDrivesItsStyleEntriesOnly) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ui::ApplyBaseStyle(1.0f);
  const ImVec4 title_before = ImGui::GetStyle().Colors[ImGuiCol_TitleBg];
  ui::ApplyAccentToStyle(ui::ParseHexColor("#336699", 1));
  const ImVec4* c = ImGui::GetStyle().Colors;
  EXPECT_FLOAT_EQ(c[ImGuiCol_ButtonHovered].x, 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(c[ImGuiCol_ButtonHovered].z, 0x99 / 255.0f);
  EXPECT_FLOAT_EQ(c[ImGuiCol_ButtonHovered].w, 0.35f);
  EXPECT_FLOAT_EQ(c[ImGuiCol_HeaderActive].w, 0.45f);
  EXPECT_FLOAT_EQ(c[ImGuiCol_NavHighlight].y, 0x66 / 255.0f);
  // Fixed colours: the card/popup body #111114 at 0.98, the window #09090B.
  EXPECT_FLOAT_EQ(c[ImGuiCol_PopupBg].x, 0x11 / 255.0f);
  EXPECT_FLOAT_EQ(c[ImGuiCol_PopupBg].z, 0x14 / 255.0f);
  EXPECT_FLOAT_EQ(c[ImGuiCol_PopupBg].w, 0.98f);
  EXPECT_FLOAT_EQ(c[ImGuiCol_WindowBg].z, 0x0B / 255.0f);
  EXPECT_FLOAT_EQ(c[ImGuiCol_ChildBg].w, 0.0f);
  // Entries outside the table keep the dark preset.
  EXPECT_EQ(c[ImGuiCol_TitleBg].x, title_before.x);
  EXPECT_EQ(c[ImGuiCol_TitleBg].w, title_before.w);
  ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace velmora::test

namespace velmora::ui {
namespace {

// Labels on an accent fill: the light text while its contrast is at least 4.5, else the dark one
// (#C8EB21 made DISCONNECT unreadable in #FAFAFA).
TEST(LabelColour, PicksTheTextThatReadsOnTheFill) {
  const struct {
    ImU32 fill;
    float light_contrast;  // of #FAFAFA on the fill, by WCAG's formula
    ImU32 label;
  } cases[] = {
      {IM_COL32(0xE1, 0x1D, 0x48, 0xFF), 4.50f, kPrimaryTextColor},  // the default accent, just enough
      {IM_COL32(0xC8, 0xEB, 0x21, 0xFF), 1.31f, kWindowColor},
      {IM_COL32(0x3B, 0x82, 0xF6, 0xFF), 3.52f, kWindowColor},       // dark reads better (5.41)
      {IM_COL32(0x1E, 0x3A, 0x8A, 0xFF), 9.92f, kPrimaryTextColor},
      {IM_COL32(0xFA, 0xFA, 0xFA, 0xFF), 1.00f, kWindowColor},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ContrastRatio(kPrimaryTextColor, c.fill), c.light_contrast, 0.01f) << std::hex << c.fill;
    EXPECT_EQ(LabelColourOn(c.fill), c.label) << std::hex << c.fill;
  }
  EXPECT_NEAR(ContrastRatio(IM_COL32_WHITE, IM_COL32_BLACK), 21.0f, 1e-4f);
}

}  // namespace
}  // namespace velmora::ui
