// File locks through share modes: a shared holder opens the lock file allowing other readers,
// an exclusive one allowing nobody, so a conflicting open fails with a sharing violation until
// the holder closes its handle (or ends). The handle is not inherited by started cores.
#include "platform/file_lock.h"

#include <windows.h>

#include <chrono>

#include "platform/windows/error_text.h"

namespace velmora::platform {

LockResult FileLock::Acquire(const std::filesystem::path& file, LockMode mode, int wait_ms, FileError* error) {
  Release();
  const std::wstring name = file.wstring();
  const DWORD share = mode == LockMode::Shared ? FILE_SHARE_READ : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0);
  for (;;) {
    // A reparse point in the lock file's place is opened itself, never followed.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<intptr_t>(h);
      return LockResult::Held;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) {
      if (error) *error = FileError::System(ErrorText(code));
      return LockResult::Unavailable;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    Sleep(10);
  }
  if (error) *error = FileError::HeldByOther();
  return LockResult::Busy;
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

}  // namespace velmora::platform
