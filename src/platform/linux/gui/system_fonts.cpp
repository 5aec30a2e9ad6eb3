// Font files through fontconfig: the best match for each role, kept only when it really has
// the glyphs the role needs (fontconfig always answers with some font).
#include <fontconfig/fontconfig.h>


#include "platform/system_fonts.h"

namespace velmora::platform {
namespace {

struct Role {
  const char* pattern;
  std::initializer_list<FcChar32> must_have;
};

// Text roles must cover Cyrillic (Ж, я) and the bullet; the symbol font the interface's symbols.
Role RoleOf(SystemFont which) {
  static const std::initializer_list<FcChar32> text = {0x0416, 0x044F, 0x2022};
  switch (which) {
    case SystemFont::kMono: return {"monospace:lang=ru:weight=regular", text};
    case SystemFont::kMonoBold: return {"monospace:lang=ru:weight=bold", text};
    case SystemFont::kSans: return {"sans-serif:lang=ru:weight=regular", text};
    case SystemFont::kSansBold: return {"sans-serif:lang=ru:weight=bold", text};
    case SystemFont::kSymbols: break;
  }
  static const std::initializer_list<FcChar32> symbols = {0x2699, 0x2190, 0x21BB, 0x25B2, 0x2605, 0x25A6, 0x270E};
  return {"sans-serif", symbols};
}

std::filesystem::path MatchFont(FcConfig* config, SystemFont which) {
  const Role role = RoleOf(which);
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(role.pattern));
  if (pattern == nullptr) return {};
  if (which == SystemFont::kSymbols) {
    FcCharSet* wanted = FcCharSetCreate();
    for (FcChar32 c : role.must_have) FcCharSetAddChar(wanted, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcCharSetDestroy(wanted);
  }
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return {};

  std::filesystem::path path;
  FcChar8* file = nullptr;
  FcCharSet* charset = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch) {
    bool covers = true;
    for (FcChar32 c : role.must_have) covers = covers && FcCharSetHasChar(charset, c);
    // Bitmap and collection files are of no use to the atlas, which reads TrueType/OpenType.
    const std::string name = reinterpret_cast<const char*>(file);
    const bool loadable = name.ends_with(".ttf") || name.ends_with(".otf") || name.ends_with(".TTF") ||
                          name.ends_with(".OTF");
    if (covers && loadable) path = name;
  }
  FcPatternDestroy(match);
  return path;
}

}  // namespace

SystemFontPaths FindSystemFonts() {
  SystemFontPaths found;
  // A configuration of our own, freed after the look-ups (the process never needs it again).
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return found;
  for (SystemFont which : {SystemFont::kMono, SystemFont::kMonoBold, SystemFont::kSans, SystemFont::kSansBold,
                           SystemFont::kSymbols}) {
    found.paths[static_cast<int>(which)] = MatchFont(config, which);
  }
  FcConfigDestroy(config);
  return found;
}

}  // namespace velmora::platform
