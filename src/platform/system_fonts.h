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

// The font file for the role; empty when the system has none.
std::filesystem::path SystemFontFile(SystemFont which);

}  // namespace velmora::platform
