// The four interface fonts: first choices, fallbacks down to the built-in font, the merged
// symbols and the text ranges. Uses Debian's DejaVu files as stand-ins for the system fonts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "imgui.h"
#include "support/test_paths.h"
#include "ui/fonts.h"

namespace velmora::ui {
namespace {

namespace fs = std::filesystem;

// Loads fonts into an ImGui context's atlas with LoadFonts, given a scale, an assets folder and a
// list of files, then reads back each font's size, source name and glyphs. The loading tests first
// make a FontContext, so that their atlases stay apart, and build the atlas before checking the
// fonts. A role whose file is missing moves to another file, and with no files at all the four
// roles share one font. The glyph range tables are checked on their own, without a context.
const fs::path kDejaVu = VELMORA_TEST_FONT_DIR;

// ctx is created by its initializer, which runs before the constructor body although it is
// declared below it. Destroying the context frees its atlas, so the fonts loaded into it must not
// be used after this object is gone.
struct FontContext {
  FontContext() { ImGui::SetCurrentContext(ctx); }
  ~FontContext() { ImGui::DestroyContext(ctx); }
  ImGuiContext* ctx = ImGui::CreateContext();
};

// Reads the first source of the font; merged symbols are later sources and do not change the
// result. ImGui adds the size after the file name, so callers compare only the beginning.
std::string SourceName(const ImFont* font) { return font->ConfigData != nullptr ? font->ConfigData->Name : ""; }

FontFiles AllFiles() {
  return FontFiles{kDejaVu / "DejaVuSansMono.ttf", kDejaVu / "DejaVuSansMono-Bold.ttf", kDejaVu / "DejaVuSans.ttf",
                   kDejaVu / "DejaVuSans-Bold.ttf", kDejaVu / "DejaVuSans.ttf"};
}

class LoadFontsTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running. One file stands for the whole set.
  void SetUp() override {
    if (!fs::exists(kDejaVu / "DejaVuSansMono.ttf")) GTEST_SKIP() << "DejaVu fonts are not installed";
  }
};

TEST_F(LoadFontsTest, FirstChoicesAtTheirSizes) {
  FontContext context;
  test::TempDir assets;
  // The display font is looked up in the assets by this name, so a copy of another font under it
  // is enough.
  fs::copy_file(kDejaVu / "DejaVuSans-Bold.ttf", assets / "zerezudu.ttf");
  // At scale 1.5 the sizes 14, 12, 14 and 26 become 21, 18, 21 and 39.
  const Fonts fonts = LoadFonts(1.5f, assets.path(), AllFiles());
  ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
  EXPECT_FLOAT_EQ(fonts.regular->FontSize, 14 * 1.5f);
  EXPECT_FLOAT_EQ(fonts.small->FontSize, 12 * 1.5f);
  EXPECT_FLOAT_EQ(fonts.bold->FontSize, 14 * 1.5f);
  EXPECT_FLOAT_EQ(fonts.display->FontSize, 26 * 1.5f);
  EXPECT_EQ(SourceName(fonts.regular).rfind("DejaVuSansMono.ttf", 0), 0u);
  EXPECT_EQ(SourceName(fonts.bold).rfind("DejaVuSansMono-Bold.ttf", 0), 0u);
  EXPECT_EQ(SourceName(fonts.display).rfind("zerezudu.ttf", 0), 0u);
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.regular);
  EXPECT_EQ(ImGui::GetIO().Fonts->TexDesiredWidth, 2048);

  // Text, and the symbols merged from the symbol font into regular, small and bold.
  for (ImFont* font : {fonts.regular, fonts.small, fonts.bold}) {
    // The NoFallback lookup returns null for a missing glyph; the ordinary one would return the
    // fallback glyph and hide the gap.
    for (ImWchar c : {ImWchar(0x0416), ImWchar(0x2022), ImWchar(0x2116), ImWchar(0x2699), ImWchar(0x2190),
                      ImWchar(0x21BB), ImWchar(0x25B2), ImWchar(0x2605), ImWchar(0x25A6), ImWchar(0x270E)}) {
      EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
  }
  // The display font has the printable ASCII range only: no Cyrillic, no symbols.
  EXPECT_NE(fonts.display->FindGlyphNoFallback('V'), nullptr);
  EXPECT_EQ(fonts.display->FindGlyphNoFallback(0x0416), nullptr);
  EXPECT_EQ(fonts.display->FindGlyphNoFallback(0x2699), nullptr);
}

TEST_F(LoadFontsTest, FallbacksByRole) {
  // An empty path plays the part of a font that is not installed.
  const fs::path none = "";
  const struct {
    const char* what;
    FontFiles files;
    // Expected sizes at scale 1, so they compare directly with what is loaded.
    float regular, small, bold, display;
    const char* regular_file;
    const char* display_file;
  } cases[] = {
      {"no monospace font: body text in the sans font at 15 and 13",
       FontFiles{none, kDejaVu / "DejaVuSansMono-Bold.ttf", kDejaVu / "DejaVuSans.ttf", kDejaVu / "DejaVuSans-Bold.ttf", none},
       15, 13, 14, 24, "DejaVuSans.ttf", "DejaVuSansMono-Bold.ttf"},
      {"no bold monospace: bold in sans bold at 15, the product word in regular",
       FontFiles{kDejaVu / "DejaVuSansMono.ttf", none, kDejaVu / "DejaVuSans.ttf", kDejaVu / "DejaVuSans-Bold.ttf", none},
       14, 12, 15, 15, "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf"},
      {"no display font in the assets: the product word in bold monospace at 24",
       AllFiles(), 14, 12, 14, 24, "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"},
  };
  for (const auto& c : cases) {
    // A new context for each row; otherwise the fonts of earlier rows would stay in the atlas.
    FontContext context;
    test::TempDir empty_assets;
    const Fonts fonts = LoadFonts(1.0f, empty_assets.path(), c.files);
    ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
    EXPECT_FLOAT_EQ(fonts.regular->FontSize, c.regular) << c.what;
    EXPECT_FLOAT_EQ(fonts.small->FontSize, c.small) << c.what;
    EXPECT_FLOAT_EQ(fonts.bold->FontSize, c.bold) << c.what;
    EXPECT_FLOAT_EQ(fonts.display->FontSize, c.display) << c.what;
    // The extension in the expected name matters: "DejaVuSans" alone would also match the Mono and
    // Bold files.
    EXPECT_EQ(SourceName(fonts.regular).rfind(c.regular_file, 0), 0u) << c.what;
    EXPECT_EQ(SourceName(fonts.display).rfind(c.display_file, 0), 0u) << c.what;
  }
}

// Outside the fixture, because it needs no DejaVu files and so runs where they are not installed.
TEST(LoadFonts, WithoutAnyFileAllFourAreTheBuiltInFont) {
  FontContext context;
  test::TempDir empty_assets;
  const Fonts fonts = LoadFonts(2.0f, empty_assets.path(), FontFiles{});
  ASSERT_NE(fonts.regular, nullptr);
  ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
  EXPECT_NE(SourceName(fonts.regular).find("ProggyClean"), std::string::npos);
  // Pointer equality: the roles share a single font, so they also share its size.
  EXPECT_EQ(fonts.small, fonts.regular);
  EXPECT_EQ(fonts.bold, fonts.regular);
  EXPECT_EQ(fonts.display, fonts.regular);
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.regular);
}

TEST(GlyphRanges, TextRangesHoldCyrillicPunctuationAndTheNumeroSign) {
  // A range table is a row of first and last pairs, both inclusive, ended by a 0; hence the step
  // of two.
  const auto covers = [](const ImWchar* ranges, ImWchar c) {
    for (; ranges[0] != 0; ranges += 2) {
      if (c >= ranges[0] && c <= ranges[1]) return true;
    }
    return false;
  };
  const ImWchar* text = TextGlyphRanges();
  for (ImWchar c : {ImWchar(' '), ImWchar('~'), ImWchar(0x00AB), ImWchar(0x0401), ImWchar(0x044F), ImWchar(0x052F),
                    ImWchar(0x2DE0), ImWchar(0xA640), ImWchar(0x2010), ImWchar(0x2014), ImWchar(0x2022), ImWchar(0x2026),
                    ImWchar(0x205E), ImWchar(0x2116)}) {
    EXPECT_TRUE(covers(text, c)) << std::hex << c;
  }
  // Two of these sit right beside covered characters: 0x205E is in and 0x205F out, 0x2116 is in
  // and 0x2115 out. The arrow and the gear are left to the symbol table.
  for (ImWchar c : {ImWchar(0x205F), ImWchar(0x2115), ImWchar(0x2190), ImWchar(0x2699)}) EXPECT_FALSE(covers(text, c));
  const ImWchar* symbols = SymbolGlyphRanges();
  for (ImWchar c : {ImWchar(0x2190), ImWchar(0x21FF), ImWchar(0x2300), ImWchar(0x25A6), ImWchar(0x2699), ImWchar(0x27BF)}) {
    EXPECT_TRUE(covers(symbols, c)) << std::hex << c;
  }
  // The bullet is in the text ranges, so it comes from the text font and not from the symbol font.
  EXPECT_FALSE(covers(symbols, 0x2022));
}

}  // namespace
}  // namespace velmora::ui
