// The interface's four fonts in the atlas of the interface library: body text, small text and
// bold text with Cyrillic and a merged symbol font, and the display font of the product word.
// Each role has a first choice and a fallback, and everything falls back to the built-in font,
// so a machine without any of the files still draws (with "?" for what the built-in lacks).
#pragma once
#include <filesystem>

#include "app/app.h"
#include "imgui.h"

namespace velmora::ui {

// The system font files of the roles; an empty path is a missing file.
struct FontFiles {
  std::filesystem::path mono;       // first choice of regular and small
  std::filesystem::path mono_bold;  // first choice of bold, fallback of display
  std::filesystem::path sans;       // fallback of regular and small
  std::filesystem::path sans_bold;  // fallback of bold
  std::filesystem::path symbols;    // merged into regular, small and bold
};

// The files this system has (platform lookup).
FontFiles SystemFontFiles();

// Text ranges: Cyrillic with Latin-1, U+2010-U+205E and U+2116, built once per process.
const ImWchar* TextGlyphRanges();
// Arrows, technical symbols, geometric shapes, miscellaneous symbols, dingbats.
const ImWchar* SymbolGlyphRanges();

// Adds the font at path in size pixels with the ranges and, when symbols names an existing file,
// merges the symbol ranges from it. Null when the file does not exist or cannot be added.
ImFont* LoadFontWithSymbols(const std::filesystem::path& path, float size, const ImWchar* ranges,
                            const std::filesystem::path& symbols);

// Loads the four roles into the current context's atlas (texture width 2048), fills missing
// members and makes regular the default font. The display font's first choice is
// assets_dir/"zerezudu.ttf".
Fonts LoadFonts(float scale, const std::filesystem::path& assets_dir, const FontFiles& files);

}  // namespace velmora::ui
