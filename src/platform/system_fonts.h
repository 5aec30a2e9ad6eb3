// Where the system keeps the font files the interface asks for. Windows: the named files in the
// Windows font folder. Linux: fontconfig's best match, accepted only when it covers the glyphs
// the role needs (Cyrillic for text, the interface's symbols for the symbol font).
#pragma once
#include <filesystem>

namespace velmora::platform {

enum class SystemFont {
  kMono,      // Windows "consola.ttf"
  kMonoBold,  // Windows "consolab.ttf"
  kSans,      // Windows "segoeui.ttf"
  kSansBold,  // Windows "segoeuib.ttf"
  kSymbols,   // Windows "seguisym.ttf": arrows, geometric shapes, symbols, dingbats
};

// The font files of all roles, indexed by SystemFont; an empty path where the system has none.
// One look-up for all of them: Linux loads fontconfig's configuration once and frees it after.
struct SystemFontPaths {
  std::filesystem::path paths[5];
  const std::filesystem::path& operator[](SystemFont which) const { return paths[static_cast<int>(which)]; }
};
SystemFontPaths FindSystemFonts();

}  // namespace velmora::platform
