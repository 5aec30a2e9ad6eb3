// Linux side of the port range lock: flock(2) on a file in /tmp, the same lock flock(1) takes.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/port_range.h"

namespace velmora::test {

bool HoldLockFile(const std::string& path, bool wait) {
  // Close-on-exec: the processes the tests start do not keep the range after this one ends.
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  fchmod(fd, 0666);  // whoever runs tests next on this machine may take it too
  if (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open, and the lock held, until the process ends
}

void SetProcessEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

}  // namespace velmora::test
