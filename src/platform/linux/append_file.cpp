// AppendFile on Linux: open(2) with O_NOFOLLOW and O_NONBLOCK (so a FIFO planted at the name
// cannot block), then fstat to accept only a regular file with a single link.
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::platform {

bool AppendFile::Open(const std::filesystem::path& path, uint64_t max_bytes) {
  Close();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
    ::close(fd);
    return false;
  }
  // A file an older build left readable by others becomes private, like a new one.
  if ((st.st_mode & 0077) != 0) fchmod(fd, 0600);
  if (static_cast<uint64_t>(st.st_size) > max_bytes && ftruncate(fd, 0) != 0) {
    ::close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  handle_ = fd;
  return true;
}

bool AppendFile::Write(std::string_view bytes) {
  if (handle_ == kNone) return false;
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void AppendFile::Close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

}  // namespace velmora::platform
