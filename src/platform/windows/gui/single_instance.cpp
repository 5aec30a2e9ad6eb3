// One client per user session on Windows: a named mutex marks the running copy; a later start
// brings that copy's window forward, and a relaunch waits up to 10 s for the old copy to end.
#include <windows.h>

#include "platform/window.h"

namespace velmora::platform {
namespace {

constexpr wchar_t kMutexName[] = L"Global\\VelmoraVPN_SingleInstance_Mutex";
constexpr wchar_t kWindowClass[] = L"VelmoraVPNWindow";
constexpr int kRelaunchRetries = 40;
constexpr DWORD kRelaunchWaitMs = 250;

class MutexGuard final : public InstanceGuard {
 public:
  explicit MutexGuard(HANDLE mutex) : mutex_(mutex) {}
  ~MutexGuard() override { CloseHandle(mutex_); }
  bool TakeRaiseRequest() override { return false; }

 private:
  HANDLE mutex_;
};

}  // namespace

std::unique_ptr<InstanceGuard> AcquireSingleInstance(bool relaunch, const std::filesystem::path&, bool& other_running) {
  other_running = false;
  for (int retries = 0;; ++retries) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    const DWORD error = GetLastError();
    // A copy running elevated (restarted as administrator, or started by the autostart task)
    // made the mutex with a security descriptor a normal start may not open: access denied
    // means another copy runs, just as "already exists" does.
    const bool taken = error == ERROR_ALREADY_EXISTS || (mutex == nullptr && error == ERROR_ACCESS_DENIED);
    if (!taken) {
      if (mutex == nullptr) return nullptr;
      return std::make_unique<MutexGuard>(mutex);
    }
    if (mutex != nullptr) CloseHandle(mutex);
    if (relaunch && retries < kRelaunchRetries) {
      Sleep(kRelaunchWaitMs);
      continue;
    }
    if (HWND other = FindWindowW(kWindowClass, L"Velmora VPN")) {
      ShowWindow(other, SW_RESTORE);
      SetForegroundWindow(other);
    }
    other_running = true;
    return nullptr;
  }
}

}  // namespace velmora::platform
