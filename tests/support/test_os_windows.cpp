// Windows side of the test system helpers: Wine detection; test tools (openssl) are Linux
// programs and are not started from the Windows build.
#include <windows.h>

#include "support/test_os.h"

namespace velmora::test {

bool IsWindowsBuild() { return true; }

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

std::string FindProgram(const std::string&) { return ""; }
int RunTool(const std::vector<std::string>&, int) { return -1; }
bool ToolProcess::Start(const std::vector<std::string>&) { return false; }
bool ToolProcess::Running() { return false; }
void ToolProcess::Stop() { pid_ = -1; }

}  // namespace velmora::test
