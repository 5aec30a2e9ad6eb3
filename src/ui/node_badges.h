// The small pieces that show a node wherever it is listed: the country badge (a flag of three
// stripes guessed from the node's name), the latency badge, and names shortened to a width.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "imgui.h"

namespace velmora::ui {

struct CountryBadge {
  std::string code;  // "NL", "AUTO", "VPN", ...
  ImU32 stripe1 = 0;
  ImU32 stripe2 = 0;
  ImU32 stripe3 = 0;
  bool vertical = false;  // stripes side by side instead of stacked
  bool disc = false;      // a red disc in the centre
};

// The country of a node's name: the automatic-selection words first, then a flag in the name,
// then a flag in the name the node's key gives it (key: its url; the shown name is cleaned of
// emoji), then the first country or city name (in a fixed order, English and Russian) that stands
// as a word of the lower-cased name; never a piece inside another word ("uk" in "Ukraine").
CountryBadge CountryFromName(std::string_view name, std::string_view key = {});

// Draws the badge at pos in font, lengths scaled by s; returns its width.
float DrawCountryBadge(ImDrawList* list, ImFont* font, ImVec2 pos, const CountryBadge& badge, float s);

// "..." never measured (-2), "OFF" no answer, "N ms" coloured by speed.
void DrawPingBadge(ImDrawList* list, ImFont* font, ImVec2 pos, int32_t ping);
float PingBadgeWidth(ImFont* font, int32_t ping);

// text when it fits width in the current font, else as many whole UTF-8 characters as fit
// followed by "...".
std::string EllipsizeToWidth(std::string_view text, float width);

}  // namespace velmora::ui
