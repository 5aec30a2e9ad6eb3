// Country badge, latency badge and name shortening.
#include "ui/node_badges.h"

#include <cstdio>
#include <initializer_list>

#include "base/text.h"
#include "keys/share_link.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

// Takes 0xRRGGBB and gives an opaque colour: 0x34D399 becomes red 52, green 211, blue 153.
constexpr ImU32 Hex(uint32_t rgb) { return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF); }

// One row of the table. s1 to s3 run from top to bottom, or from left to right when vertical is
// set. Equal neighbours merge into a wider band: PL repeats its first colour, so two thirds are
// white and one third is red. The code is both the badge's text and what a flag's country is
// compared with.
struct CountryRule {
  std::initializer_list<const char*> keywords;
  const char* code;
  uint32_t s1, s2, s3;
  bool vertical;
  bool disc;
};

// In test order: the automatic-selection and bridge words come first, so they win over a country.
// Keywords are matched from the start of a word only: a Latin keyword is a whole word (or words),
// a Cyrillic one the start of a word, so that its endings follow ("герман" in "Германия").
const CountryRule kCountries[] = {
    {{"авто", "auto", "мост"}, "AUTO", 0x7E22CE, 0x9333EA, 0xA855F7, false, false},
    {{"netherlands", "holland", "нидерланд", "голланд", "amsterdam", "амстердам", "rotterdam"}, "NL", 0xAE1C28,
     0xF5F5F5, 0x21468B, false, false},
    {{"germany", "герман", "frankfurt", "франкфурт", "berlin", "берлин", "munich", "мюнхен", "nuremberg"}, "DE",
     0x18181B, 0xDD0000, 0xFFCE00, false, false},
    {{"poland", "польш", "warsaw", "варшав"}, "PL", 0xF5F5F5, 0xF5F5F5, 0xDC143C, false, false},
    {{"finland", "финлянд", "helsinki", "хельсинк"}, "FI", 0xF5F5F5, 0x003580, 0xF5F5F5, false, false},
    {{"italy", "итал", "milan", "милан", "rome", "рим"}, "IT", 0x009246, 0xF5F5F5, 0xCE2B37, true, false},
    {{"sweden", "швец", "stockholm", "стокгольм"}, "SE", 0x006AA7, 0xFECC02, 0x006AA7, false, false},
    {{"austria", "австри", "vienna"}, "AT", 0xED2939, 0xF5F5F5, 0xED2939, false, false},
    {{"france", "франц", "paris", "париж"}, "FR", 0x002395, 0xF5F5F5, 0xED2939, true, false},
    {{"japan", "япон", "tokyo", "токио", "osaka", "осак", "fukuoka", "фукуок"}, "JP", 0xF8F8FA, 0xF8F8FA, 0xF8F8FA,
     false, true},
    {{"usa", "us", "united states", "сша", "new york", "нью-йорк", "los angeles", "chicago", "dallas", "miami",
      "seattle"},
     "US", 0x3C3B6E, 0xB22234, 0xF5F5F5, false, false},
    {{"uk", "united kingdom", "britain", "великобритан", "london", "лондон", "manchester"}, "UK", 0x012169, 0xC8102E,
     0x012169, false, false},
    {{"ukraine", "украин", "kyiv", "kiev", "киев", "київ", "kharkiv", "odesa", "odessa"}, "UA", 0x0057B7, 0x0057B7,
     0xFFD700, false, false},
    {{"israel", "израил", "jerusalem", "иерусалим", "tel aviv", "тель-авив"}, "IL", 0xF5F5F5, 0x0038B8, 0xF5F5F5,
     false, false},
    {{"turkey", "türkiye", "турц", "istanbul", "стамбул"}, "TR", 0xE30A17, 0xE30A17, 0xE30A17, false, false},
    {{"russia", "росс", "moscow", "москв", "петербург", "saint petersburg"}, "RU", 0xF5F5F5, 0x0039A6, 0xD52B1E,
     false, false},
    {{"lithuania", "литв", "vilnius", "вильнюс"}, "LT", 0xFDB913, 0x006A44, 0xC1272D, false, false},
    {{"estonia", "эстон", "tallinn", "таллин"}, "EE", 0x0072CE, 0x18181B, 0xF5F5F5, false, false},
    {{"latvia", "латв", "riga", "рига"}, "LV", 0x9E3039, 0xF5F5F5, 0x9E3039, false, false},
    {{"kazakhstan", "казах", "almaty", "алмат", "astana", "астан"}, "KZ", 0x00AFCA, 0xFEC50C, 0x00AFCA, false, false},
    {{"singapore", "сингапур"}, "SG", 0xEF3340, 0xEF3340, 0xF5F5F5, false, false},
    {{"hong kong", "гонконг"}, "HK", 0xDE2910, 0xDE2910, 0xDE2910, false, false},
};

// A byte that belongs to a word: an ASCII letter or digit, or any byte of a multi-byte
// character (Cyrillic letters and the like).
bool WordByte(char c) {
  // Plain char may be signed; without the cast a Cyrillic byte would be negative and fail the 0x80
  // test.
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

// keyword occurs in text starting a word; a keyword in Latin letters must also end one.
bool HasWord(const std::string& text, std::string_view keyword) {
  // The first byte alone decides, so "türkiye" counts as Latin. The keyword must not be empty,
  // since front() needs a character.
  const bool latin = static_cast<unsigned char>(keyword.front()) < 0x80;
  // A refused match does not end the search. In "plus us 1" the "us" inside "plus" is refused
  // because of the "l" before it, and the search goes on to find the separate "us".
  for (size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + 1)) {
    const size_t end = at + keyword.size();
    if (at > 0 && WordByte(text[at - 1])) continue;
    // Digits are word bytes too: "us" is found in "us-1" but not in "us1".
    if (latin && end < text.size() && WordByte(text[end])) continue;
    return true;
  }
  return false;
}

// The longest text, "2147483647 ms", takes 14 bytes with its terminator, so 24 are enough.
struct PingLook {
  char text[24];
  ImU32 colour;
};

PingLook LookOf(int32_t ping) {
  PingLook look{};
  // Must be tested before the general negative case, which would turn -2 into "OFF".
  if (ping == -2) {
    std::snprintf(look.text, sizeof look.text, "...");
    look.colour = kSecondaryTextColor;
  } else if (ping < 0) {
    std::snprintf(look.text, sizeof look.text, "OFF");
    look.colour = kMutedTextColor;
  } else {
    std::snprintf(look.text, sizeof look.text, "%d ms", static_cast<int>(ping));
    // Up to 95 ms is green, 96 to 180 amber, and 181 or more red.
    look.colour = ping < 96 ? Hex(0x34D399) : ping <= 180 ? Hex(0xFBBF24) : Hex(0xF87171);
  }
  return look;
}

}  // namespace

CountryBadge CountryFromName(std::string_view name, std::string_view key) {
  const auto badge = [](const CountryRule& rule) {
    return CountryBadge{rule.code, Hex(rule.s1), Hex(rule.s2), Hex(rule.s3), rule.vertical, rule.disc};
  };
  // The table's keywords are in lower case and HasWord compares bytes exactly, so the name is
  // lowered once here.
  const std::string lower = ToLower(name);
  // The automatic-selection words first, then a flag, the surest hint, then the names.
  for (const char* keyword : kCountries[0].keywords) {
    // This relies on the AUTO row staying at index 0 of the table.
    if (HasWord(lower, keyword)) return badge(kCountries[0]);
  }
  std::string flag = FlagCountry(name);
  // The key is consulted only when the name itself carries no flag.
  if (flag.empty() && !key.empty()) flag = KeyFlagCountry(key);
  if (!flag.empty()) {
    for (const CountryRule& rule : kCountries) {
      if (flag == rule.code) return badge(rule);
    }
    // A flag without a row in the table keeps its own code on plain grey. The names are not
    // searched then, so a city in the text cannot override the flag.
    return CountryBadge{flag, Hex(0x3F3F46), Hex(0x3F3F46), Hex(0x3F3F46), false, false};
  }
  // The order of the table decides, not the order in the text: "London - Amsterdam" gives NL,
  // because that row comes before UK.
  for (const CountryRule& rule : kCountries) {
    for (const char* keyword : rule.keywords) {
      if (HasWord(lower, keyword)) return badge(rule);
    }
  }
  return CountryBadge{"VPN", Hex(0x27272A), Hex(0x27272A), Hex(0x27272A), false, false};
}

float DrawCountryBadge(ImDrawList* list, ImFont* font, ImVec2 pos, const CountryBadge& badge, float s) {
  const ImVec2 text = TextSize(font, badge.code);
  const float w = text.x + 12 * s;
  const float h = text.y + 4 * s;
  const ImU32 stripes[3] = {badge.stripe1, badge.stripe2, badge.stripe3};
  // Each stripe ends at the same fraction where the next begins, so no gap opens between them: a
  // width of 30 gives 0 to 10, 10 to 20 and 20 to 30.
  for (int i = 0; i < 3; ++i) {
    if (badge.vertical) {
      list->AddRectFilled(ImVec2(pos.x + w * i / 3, pos.y), ImVec2(pos.x + w * (i + 1) / 3, pos.y + h), stripes[i]);
    } else {
      list->AddRectFilled(ImVec2(pos.x, pos.y + h * i / 3), ImVec2(pos.x + w, pos.y + h * (i + 1) / 3), stripes[i]);
    }
  }
  if (badge.disc) list->AddCircleFilled(ImVec2(pos.x + w / 2, pos.y + h / 2), 0.34f * h, Hex(0xBC002D));
  // A dark layer of about 32% opacity dims the stripes and the disc, so it has to come after them
  // and before the text.
  list->AddRectFilled(pos, ImVec2(pos.x + w, pos.y + h), IM_COL32(0x09, 0x09, 0x0B, 81), 3 * s);
  list->AddRect(pos, ImVec2(pos.x + w, pos.y + h), Hex(0x3F3F46), 3 * s, 0, 1.0f);
  const ImVec2 at(pos.x + 6 * s, pos.y + 2 * s);
  const ImU32 halo = IM_COL32(0, 0, 0, 242);
  // The code is drawn four times in near-black, shifted by one pixel each way, to outline the
  // white text on light stripes. The white copy must come last. The shift is not scaled by s.
  for (const ImVec2 d : {ImVec2(-1, 0), ImVec2(1, 0), ImVec2(0, -1), ImVec2(0, 1)}) {
    AddText(list, font, ImVec2(at.x + d.x, at.y + d.y), halo, badge.code);
  }
  AddText(list, font, at, IM_COL32_WHITE, badge.code);
  return w;
}

void DrawPingBadge(ImDrawList* list, ImFont* font, ImVec2 pos, int32_t ping) {
  const PingLook look = LookOf(ping);
  // Lengths are designed for a 12-pixel font: at 18 pixels u is 1.5 and the 14 units of padding
  // become 21.
  const float u = font->FontSize / 12.0f;
  const ImVec2 text = TextSize(font, look.text);
  list->AddRectFilled(pos, ImVec2(pos.x + text.x + 14 * u, pos.y + text.y + 4 * u), WithAlpha(kChipColor, 229), 4 * u);
  AddText(list, font, ImVec2(pos.x + 7 * u, pos.y + 2 * u), look.colour, look.text);
}

float PingBadgeWidth(ImFont* font, int32_t ping) {
  const PingLook look = LookOf(ping);
  // The padding must stay equal to the one in DrawPingBadge, or the reported width will not match
  // the drawn badge.
  return TextSize(font, look.text).x + 14 * (font->FontSize / 12.0f);
}

std::string EllipsizeToWidth(std::string_view text, float width) {
  ImFont* font = ImGui::GetFont();
  if (TextSize(font, text).x <= width) return std::string(text);
  std::string rest(text);
  while (!rest.empty()) {
    while (!rest.empty() && (static_cast<unsigned char>(rest.back()) & 0xC0) == 0x80) rest.pop_back();
    // The loop above removed the continuation bytes; this removes the lead byte, or a single ASCII
    // character. For "Я" (D0 AF), AF goes first and then D0, so a character is never split.
    if (!rest.empty()) rest.pop_back();
    const std::string candidate = rest + "...";
    if (TextSize(font, candidate).x <= width) return candidate;
  }
  // Returned even when the dots alone are wider than width.
  return "...";
}

}  // namespace velmora::ui
