// The one look of the interface: a near-black zinc palette, light grey text and a single accent
// colour the user picks. ApplyTheme turns the stored accent text into ImGui style colours.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "imgui.h"

namespace velmora::ui {

// Packed colours (ImGui's IM_COL32 layout) fixed for the life of the process.
inline constexpr ImU32 kBorderColor = IM_COL32(0x27, 0x27, 0x2A, 0xFF);
inline constexpr ImU32 kMutedTextColor = IM_COL32(0x71, 0x71, 0x7A, 0xFF);
inline constexpr ImU32 kSecondaryTextColor = IM_COL32(0xA1, 0xA1, 0xAA, 0xFF);
inline constexpr ImU32 kPrimaryTextColor = IM_COL32(0xFA, 0xFA, 0xFA, 0xFF);
// Further fixed colours of the drawing helpers.
inline constexpr ImU32 kChipColor = IM_COL32(0x18, 0x18, 0x1B, 0xFF);       // button and chip bodies
inline constexpr ImU32 kSecondaryLabelColor = IM_COL32(0xD4, 0xD4, 0xD8, 0xFF);
// A subscription close to its end (days or traffic): the header's and the cards' warning.
inline constexpr ImU32 kWarningColor = IM_COL32(0xF5, 0x9E, 0x0B, 0xFF);
inline constexpr ImU32 kWindowColor = IM_COL32(0x09, 0x09, 0x0B, 0xFF);
inline constexpr ImU32 kCardColor = IM_COL32(0x11, 0x11, 0x14, 0xFF);       // cards and popups
inline constexpr ImU32 kFooterColor = IM_COL32(0x52, 0x52, 0x5B, 0xFF);

inline constexpr const char kDefaultAccent[] = "#E11D48";

// text with one leading "#" skipped, read as hexadecimal the way sscanf("%x") reads it (leading
// hex digits, none read as 0): red bits 16-23, green 8-15, blue 0-7, each / 255; alpha as given.
std::array<float, 4> ParseHexColor(const std::string& text, float alpha);

// The accent text ApplyTheme uses: text when it has exactly 7 bytes and starts with "#", else
// kDefaultAccent.
std::string NormalizeAccentText(const std::string& text);

// Hue shift in degrees (-180..180] that moves the welcome animation's hue of 310 degrees onto
// the accent's hue.
float WelcomeHueShift(const std::array<float, 4>& accent);

// Writes the accent into the style colour table of the current ImGui context (the other entries
// keep the dark preset).
void ApplyAccentToStyle(const std::array<float, 4>& accent);

// The style of a fresh context before any accent: the dark preset and the base metrics at
// dpi_scale (border sizes, rounding, spacing, frame padding).
void ApplyBaseStyle(float dpi_scale);

// Helpers for colours with a changed alpha.
inline ImU32 WithAlpha(ImU32 colour, int alpha) {
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha) << IM_COL32_A_SHIFT);
}
inline ImU32 WithAlpha(ImU32 colour, float alpha) { return WithAlpha(colour, static_cast<int>(alpha * 255.0f)); }

// The contrast ratio of two opaque colours as WCAG defines it (1 to 21; alpha is ignored).
float ContrastRatio(ImU32 a, ImU32 b);
// The label colour for text on a fill: the light text colour while it reads (contrast at least
// 4.5 against the fill), else the window's near-black, whichever reads better when neither does.
ImU32 LabelColourOn(ImU32 fill);

}  // namespace velmora::ui
