// Country guessed from a node's name, and names shortened to a width.
#include <gtest/gtest.h>

#include "base/text.h"
#include "ui/node_badges.h"
#include "ui/ui_driver.h"

namespace velmora::test {
namespace {

TEST(NodeBadges, CountryFromNameTakesTheFirstKeywordInOrder) {
  struct Case {
    const char* name;
    const char* code;
  } cases[] = {
      {"🇩🇪 Frankfurt #1", "DE"},     {"Германия-2", "DE"},    {"АВТО Германия", "AUTO"},
      {"Мост в Нидерланды", "AUTO"}, {"Amsterdam", "NL"},     {"Tokyo", "JP"},
      {"Paris", "FR"},               {"Hong Kong 3", "HK"},   {"node-17", "VPN"},
      {"", "VPN"},
      // Whole words only: a keyword inside another word is no hint.
      {"Ukraine Kyiv", "UA"},        {"Fukuoka", "JP"},       {"Jerusalem", "IL"},
      {"Украина, Киев", "UA"},       {"UK London 2", "UK"},   {"USA-1", "US"},
      {"Busan", "VPN"},              {"Trusted 5", "VPN"},    {"Франкфурт", "DE"},
      // A flag is the surest hint, whatever the words say; one not in the table names itself.
      {"🇺🇦 Server 1", "UA"},         {"🇬🇧 Node", "UK"},       {"🇯🇵 Frankfurt relay", "JP"},
      {"🇧🇷 São Paulo", "BR"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::CountryFromName(c.name).code, c.code) << c.name;
  EXPECT_TRUE(ui::CountryFromName("Milan").vertical);
  EXPECT_TRUE(ui::CountryFromName("Japan").disc);
  EXPECT_FALSE(ui::CountryFromName("Sweden").vertical);
}

// The parser drops emoji from names, so a flag is read from the node's key: before the words of
// the shown name, after a flag the shown name (an alias) carries itself.
TEST(NodeBadges, AFlagInTheKeysOwnNameGivesTheCountry) {
  struct Case {
    const char* key;
    const char* name;
    const char* code;
  } cases[] = {
      {"vless://id@h.example:443#%F0%9F%87%BA%F0%9F%87%A6%20Server%201", "Server 1", "UA"},
      {"vless://id@h.example:443#%F0%9F%87%AF%F0%9F%87%B5%20Frankfurt%20relay", "Frankfurt relay", "JP"},
      {"vless://id@h.example:443#%F0%9F%87%AF%F0%9F%87%B5%20x", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA alias", "DE"},
      {"vless://id@h.example:443#Frankfurt", "Frankfurt", "DE"},
      {"vless://id@h.example:443#%F0%9F%87%AC%F0%9F%87%A7%20Node", "АВТО", "AUTO"},
      {"vless://id@h.example:443", "node-17", "VPN"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::CountryFromName(c.name, c.key).code, c.code) << c.key;
  // A VMess key's name, with the flag written as JSON escapes, and percent-encoded in capitals.
  const std::string vmess = "vmess://" + Base64Encode(R"({"add":"h.example","port":"443","ps":"\ud83c\uddf3\ud83c\uddf1 Node"})");
  EXPECT_EQ(ui::CountryFromName("Node", vmess).code, "NL");
  EXPECT_EQ(ui::CountryFromName("Node", "trojan://pw@h.example:443#%f0%9F%87%B8%F0%9f%87%aa").code, "SE");
}

TEST(NodeBadges, EllipsizeCutsWholeCharactersAndEndsWithDots) {
  std::string fits, cut, cyrillic, nothing;
  float abc_width = 0;
  // Text can only be measured while a frame has a font set, so the lambda fills the outer strings
  // and the checks wait until Frame() has run it.
  UiDriver ui([&] {
    ImGui::Begin("##w");
    abc_width = ImGui::CalcTextSize("abc").x;
    // The limit is inclusive: a text exactly as wide as the space stays whole.
    fits = ui::EllipsizeToWidth("abc", abc_width);
    cut = ui::EllipsizeToWidth("abcdefgh", ImGui::CalcTextSize("abc...").x);
    // Each Cyrillic letter is two bytes in UTF-8, so "Гер" is six; a cut inside a letter would
    // break the comparison.
    cyrillic = ui::EllipsizeToWidth("Германия", ImGui::CalcTextSize("Гер...").x + 0.5f);
    // One pixel holds no letter, yet the dots still come back.
    nothing = ui::EllipsizeToWidth("abcdef", 1.0f);
    ImGui::End();
  });
  ui.Frame();
  EXPECT_EQ(fits, "abc");
  EXPECT_EQ(cut, "abc...");
  EXPECT_EQ(cyrillic, "Гер...");
  EXPECT_EQ(nothing, "...");
}

}  // namespace
}  // namespace velmora::test
