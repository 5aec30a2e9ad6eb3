// Windows side of the port range lock: an exclusive byte-range lock on a file in Wine's view of
// the host's /tmp (Z:\tmp), or the user's temporary folder elsewhere. The Wine runner sets the
// base itself, so this serves a suite started by hand.
#include <windows.h>

#include <string>

#include "support/port_range.h"

namespace velmora::test {

bool HoldLockFile(const std::string& path, bool wait) {
  std::string local = path;
  if (local.rfind("/tmp/", 0) == 0) {
    if (GetFileAttributesA("Z:\\tmp") != INVALID_FILE_ATTRIBUTES) {
      local = "Z:\\tmp\\" + local.substr(5);
    } else {
      char temp[MAX_PATH + 1] = {};
      if (GetTempPathA(MAX_PATH, temp) == 0) return false;
      local = std::string(temp) + local.substr(5);
    }
  }
  HANDLE file = CreateFileA(local.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at = {};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(file, flags, 0, 1, 0, &at)) {
    CloseHandle(file);
    return false;
  }
  return true;  // the handle stays open, and the lock held, until the process ends
}

void SetProcessEnvironment(const char* name, const std::string& value) {
  SetEnvironmentVariableA(name, value.c_str());
  // The C runtime keeps its own copy of the environment, which getenv reads.
  _putenv_s(name, value.c_str());
}

}  // namespace velmora::test
