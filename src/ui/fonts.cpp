// Font loading: first choices, fallbacks and glyph ranges of the four interface fonts.
#include "ui/fonts.h"

#include <imgui.h>

#include <system_error>

#include "platform/system_fonts.h"

namespace velmora::ui {
namespace {

// Fills the ImGui font atlas from files on disk. LoadFonts tries a first and a fallback file for
// each role through LoadFontWithSymbols, which adds one font and merges symbol glyphs into it;
// roles still empty then borrow a font already loaded. An ImGui context must exist first, and the
// glyph range tables must outlive the atlas build, which is why they are static.
bool FileExists(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// ImGui takes file names as UTF-8, on Windows too, where path::string() would use the system's
// narrow encoding.
std::string PathUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

FontFiles SystemFontFiles() {
  using platform::SystemFont;
  const platform::SystemFontPaths found = platform::FindSystemFonts();
  return FontFiles{found[SystemFont::kMono], found[SystemFont::kMonoBold], found[SystemFont::kSans],
                   found[SystemFont::kSansBold], found[SystemFont::kSymbols]};
}

const ImWchar* TextGlyphRanges() {
  // The atlas keeps a pointer to the ranges until it is built, so they live for the process.
  static const ImVector<ImWchar> ranges = [] {
    ImFontGlyphRangesBuilder builder;
    ImFontAtlas scratch;  // only for the built-in Cyrillic table
    builder.AddRanges(scratch.GetGlyphRangesCyrillic());
    // Inclusive pairs ended by 0; U+2116 stands twice because it is a range of one character.
    static const ImWchar extra[] = {0x2010, 0x205E, 0x2116, 0x2116, 0};
    builder.AddRanges(extra);
    ImVector<ImWchar> out;
    // Merges both tables into sorted pairs without overlaps and appends the closing 0.
    builder.BuildRanges(&out);
    return out;
  }();
  return ranges.Data;
}

const ImWchar* SymbolGlyphRanges() {
  static const ImWchar ranges[] = {0x2190, 0x21FF, 0x2300, 0x23FF, 0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0};
  return ranges;
}

ImFont* LoadFontWithSymbols(const std::filesystem::path& path, float size, const ImWchar* ranges,
                            const std::filesystem::path& symbols) {
  // Checked first because ImGui asserts on a file it cannot open, and a missing font is a normal
  // case here.
  if (!FileExists(path)) return nullptr;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFontConfig config;
  config.OversampleH = 2;
  ImFont* font = atlas->AddFontFromFileTTF(PathUtf8(path).c_str(), size, &config, ranges);
  if (font == nullptr) return nullptr;
  if (FileExists(symbols)) {
    ImFontConfig merge;
    // Merging goes into the font added last, so this must directly follow the text font. Its
    // result is ignored: without symbols the text font is still usable.
    merge.MergeMode = true;
    merge.OversampleH = 2;
    // Moves the symbols down by 6% of the size: 0.84 pixels at size 14.
    merge.GlyphOffset = ImVec2(0.0f, 0.06f * size);
    atlas->AddFontFromFileTTF(PathUtf8(symbols).c_str(), size, &merge, SymbolGlyphRanges());
  }
  return font;
}

Fonts LoadFonts(float scale, const std::filesystem::path& assets_dir, const FontFiles& files) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->TexDesiredWidth = 2048;
  const ImWchar* text = TextGlyphRanges();

  const auto first_or_fallback = [&](const std::filesystem::path& first, float first_size,
                                     const std::filesystem::path& fallback, float fallback_size) {
    // At scale 1.5 a first choice of 14 loads at 21 pixels and its fallback of 15 at 22.5.
    ImFont* font = LoadFontWithSymbols(first, first_size * scale, text, files.symbols);
    if (font == nullptr) font = LoadFontWithSymbols(fallback, fallback_size * scale, text, files.symbols);
    return font;
  };

  Fonts fonts;
  fonts.regular = first_or_fallback(files.mono, 14, files.sans, 15);
  fonts.small = first_or_fallback(files.mono, 12, files.sans, 13);
  fonts.bold = first_or_fallback(files.mono_bold, 14, files.sans_bold, 15);
  static const ImWchar ascii[] = {0x0020, 0x007E, 0};
  fonts.display = LoadFontWithSymbols(assets_dir / "zerezudu.ttf", 26 * scale, ascii, {});
  if (fonts.display == nullptr) fonts.display = LoadFontWithSymbols(files.mono_bold, 24 * scale, text, {});

  // The order matters: small and bold borrow regular, and display borrows bold, so each source
  // must be filled before it is copied.
  if (fonts.regular == nullptr) fonts.regular = atlas->AddFontDefault();
  if (fonts.small == nullptr) fonts.small = fonts.regular;
  if (fonts.bold == nullptr) fonts.bold = fonts.regular;
  if (fonts.display == nullptr) fonts.display = fonts.bold;
  ImGui::GetIO().FontDefault = fonts.regular;
  return fonts;
}

}  // namespace velmora::ui
