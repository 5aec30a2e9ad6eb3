// Font files in the Windows font folder (the Windows directory + "\Fonts\").
#include <windows.h>

#include "platform/system_fonts.h"

namespace velmora::platform {

namespace {

std::filesystem::path FontFile(SystemFont which) {
  const wchar_t* name = L"";
  switch (which) {
    case SystemFont::kMono: name = L"consola.ttf"; break;
    case SystemFont::kMonoBold: name = L"consolab.ttf"; break;
    case SystemFont::kSans: name = L"segoeui.ttf"; break;
    case SystemFont::kSansBold: name = L"segoeuib.ttf"; break;
    case SystemFont::kSymbols: name = L"seguisym.ttf"; break;
  }
  wchar_t windows_dir[MAX_PATH] = {};
  const UINT n = GetWindowsDirectoryW(windows_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  const std::filesystem::path path = std::filesystem::path(windows_dir) / L"Fonts" / name;
  // The loader checks the file itself; a missing one is an empty path here as on Linux.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  return path;
}

}  // namespace

SystemFontPaths FindSystemFonts() {
  SystemFontPaths found;
  for (SystemFont which : {SystemFont::kMono, SystemFont::kMonoBold, SystemFont::kSans, SystemFont::kSansBold,
                           SystemFont::kSymbols}) {
    found.paths[static_cast<int>(which)] = FontFile(which);
  }
  return found;
}

}  // namespace velmora::platform
