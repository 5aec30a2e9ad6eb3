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

std::string FindProgram(const std::string&) { return ""; }
int RunTool(const std::vector<std::string>&, int) { return -1; }
bool ToolProcess::Start(const std::vector<std::string>&) { return false; }
bool ToolProcess::Running() { return false; }
void ToolProcess::Stop() { pid_ = -1; }

bool RunOnThreadWithStack(size_t stack_bytes, const std::function<void()>& work) {
  // The size is the reserve, as for every thread the client itself starts.
  HANDLE thread = CreateThread(
      nullptr, stack_bytes,
      [](void* arg) -> DWORD {
        (*static_cast<const std::function<void()>*>(arg))();
        return 0;
      },
      const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

}  // namespace velmora::test
