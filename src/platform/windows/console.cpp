// Windows: binary standard streams (JSON output stays byte-exact) and a UTF-8 console.
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

#include "platform/windows/utf16.h"

namespace velmora::platform {

// Puts the three standard streams into binary mode, so the C runtime leaves line endings alone,
// and sets both console code pages to UTF-8. The second function rebuilds the arguments as UTF-8
// from the process's UTF-16 command line.
void SetUpConsoleStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

std::vector<std::string> CommandLineUtf8(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // If the split fails, the runtime's own argv is returned unconverted.
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(Narrow(wide[i]));
  }
  LocalFree(wide);
  return out;
}

}  // namespace velmora::platform
