// Country guessed from a node's name, and names shortened to a width.
#include <gtest/gtest.h>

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

TEST(NodeBadges, EllipsizeCutsWholeCharactersAndEndsWithDots) {
  std::string fits, cut, cyrillic, nothing;
  float abc_width = 0;
  UiDriver ui([&] {
    ImGui::Begin("##w");
    abc_width = ImGui::CalcTextSize("abc").x;
    fits = ui::EllipsizeToWidth("abc", abc_width);
    cut = ui::EllipsizeToWidth("abcdefgh", ImGui::CalcTextSize("abc...").x);
    cyrillic = ui::EllipsizeToWidth("Германия", ImGui::CalcTextSize("Гер...").x + 0.5f);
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
