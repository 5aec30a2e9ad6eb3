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

bool HasTimeWaitOnLocalPort(int) { return false; }

std::string FindProgram(const std::string&) { return ""; }
int RunTool(const std::vector<std::string>&, int) { return -1; }
bool ToolProcess::Start(const std::vector<std::string>&) { return false; }
bool ToolProcess::Running() { return false; }
void ToolProcess::Stop() { pid_ = -1; }

}  // namespace velmora::test
