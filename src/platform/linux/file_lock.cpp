// File locks with flock(2) on a 0600 lock file opened close-on-exec, so a started core never
// keeps a lock of ours alive.
#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace velmora::platform {

LockResult FileLock::Acquire(const std::filesystem::path& file, LockMode mode, int wait_ms, FileError* error) {
  Release();
  // Read access is all flock needs, so an existing lock file in a read-only directory still works.
  int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (error) *error = FileError::System(std::system_category().message(errno));
    return LockResult::Unavailable;
  }
  const int operation = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0);
  for (;;) {
    if (::flock(fd, operation) == 0) {
      handle_ = fd;
      return LockResult::Held;
    }
    const int code = errno;
    if (code != EWOULDBLOCK && code != EINTR) {
      ::close(fd);
      if (error) *error = FileError::System(std::system_category().message(code));
      return LockResult::Unavailable;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  if (error) *error = FileError::HeldByOther();
  return LockResult::Busy;
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  ::close(static_cast<int>(handle_));  // closing the only descriptor drops the lock
  handle_ = kNone;
}

}  // namespace velmora::platform
