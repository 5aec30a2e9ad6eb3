// Windows side of the test system helpers: Wine detection; test tools (openssl) are Linux
// programs and are not started from the Windows build.
#include <windows.h>

#include "support/test_os.h"

namespace velmora::test {

// Answers the same test helper interface on Windows, where the tool and FIFO helpers simply report
// failure, so tests must cope with an empty program path or -1. The pipe, standard input and
// thread helpers do real work through Win32 calls. Handles are kept in the long members of the
// shared classes and pass through a pair of converters on the way in and out.
bool IsWindowsBuild() { return true; }

bool RunningUnderWine() {
  // Wine's ntdll exports this extra function and Windows' own does not. GetModuleHandleW adds no
  // reference, so there is nothing to free.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool HasTimeWaitOnLocalPort(int) { return false; }

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

bool MakeFifo(const std::filesystem::path&) { return false; }
std::string FindProgram(const std::string&) { return ""; }
int RunTool(const std::vector<std::string>&, int, const std::filesystem::path&) { return -1; }
bool ToolProcess::Start(const std::vector<std::string>&) { return false; }
bool ToolProcess::Running() { return false; }
void ToolProcess::Stop() { pid_ = -1; }

namespace {
// A long has 32 bits here even in a 64-bit build. Handles carry only 32 significant bits, so
// cutting them in L and sign-extending them here gives back the same handle.
HANDLE H(long value) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)); }
long L(HANDLE h) { return static_cast<long>(reinterpret_cast<intptr_t>(h)); }
}  // namespace

InheritablePipe::InheritablePipe() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  sa.bInheritHandle = TRUE;
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return;
  // CreatePipe made both ends inheritable; a child is meant to be able to inherit only the write
  // end.
  SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  read_ = L(r);
  write_ = L(w);
}

InheritablePipe::~InheritablePipe() {
  CloseWriteEnd();
  if (read_ != -1) CloseHandle(H(read_));
}

bool InheritablePipe::Valid() const { return read_ != -1 && write_ != -1; }

void InheritablePipe::CloseWriteEnd() {
  if (write_ != -1) CloseHandle(H(write_));
  write_ = -1;
}

bool InheritablePipe::ReadEndClosedWithin(int timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD available = 0;
    // A peek takes no data out of the pipe. It fails with ERROR_BROKEN_PIPE once no write end is
    // left; any other failure gives false.
    if (!PeekNamedPipe(H(read_), nullptr, 0, nullptr, &available, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (GetTickCount() - start >= static_cast<DWORD>(timeout_ms)) return false;
    Sleep(20);
  }
}

NoStandardInput::NoStandardInput() {
  saved_ = L(GetStdHandle(STD_INPUT_HANDLE));
  // Only the process's record of the handle changes; the handle itself stays open for the
  // destructor to put back.
  SetStdHandle(STD_INPUT_HANDLE, nullptr);
}

NoStandardInput::~NoStandardInput() { SetStdHandle(STD_INPUT_HANDLE, H(saved_)); }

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
  // The thread uses work through a pointer to the caller's object, so the wait has no time limit.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

}  // namespace velmora::test
