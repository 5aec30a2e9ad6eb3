// Locks between processes on a file of a data directory: flock on Linux, the share mode of an
// open handle on Windows (a shared holder allows other readers, an exclusive one nobody). A lock
// lives as long as its FileLock and the system drops it when the process ends, however it ends;
// the lock file itself stays (removing it would let two processes lock different files).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_error.h"

namespace velmora::platform {

enum class LockMode { Shared, Exclusive };

enum class LockResult {
  Held,         // the lock is ours
  Busy,         // another process holds a lock that conflicts, through the whole wait
  Unavailable,  // the lock file cannot be opened or created (see the error text)
};

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = other.handle_;
      other.handle_ = kNone;
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens file (created when missing, private to the user, never through a link, not inherited
  // by child processes) and locks it, retrying for up to wait_ms while another process holds a
  // conflicting lock (0: one try). error receives the reason unless the result is Held.
  LockResult Acquire(const std::filesystem::path& file, LockMode mode, int wait_ms, FileError* error = nullptr);
  bool Held() const { return handle_ != kNone; }
  void Release();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

// The data directory's "client running" lock, in the file "client.lock". The window holds it
// exclusively for its whole life (HoldClientRunningLock), and so does velmora-cli connect, whose
// tunnel writes into the directory too; velmora-cli import-to takes it shared
// for its run and refuses while the window holds it, so that neither overwrites the list the
// other has in memory. Several imports may run at once; the store lock orders their saves.
inline constexpr const char kClientLockFileName[] = "client.lock";
// For the window: waits up to wait_ms for imports that are running to finish.
inline LockResult HoldClientRunningLock(const std::filesystem::path& data_dir, FileLock& lock, int wait_ms,
                                        FileError* error = nullptr) {
  return lock.Acquire(data_dir / kClientLockFileName, LockMode::Exclusive, wait_ms, error);
}
// For velmora-cli import-to: one try, shared.
inline LockResult JoinClientRunningLock(const std::filesystem::path& data_dir, FileLock& lock,
                                        FileError* error = nullptr) {
  return lock.Acquire(data_dir / kClientLockFileName, LockMode::Shared, 0, error);
}

}  // namespace velmora::platform
