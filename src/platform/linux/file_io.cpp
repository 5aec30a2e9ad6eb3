// Data files on POSIX: write + fsync a new 0600 temporary file of this writer's own, rename it
// over the target, fsync the directory; bounded non-blocking reads of regular files only.
#include "platform/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <system_error>

namespace velmora::platform {
namespace {

// A rename is only durable once the directory entry itself reaches the disk.
void SyncDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void SetError(FileError* error, FileError what) {
  if (error) *error = std::move(what);
}

std::string SystemText(int code) { return std::system_category().message(code); }

// Opens a temporary name no other writer uses: our process id and a counter, created new and
// never through a link, so a name planted in advance is skipped rather than followed.
int CreateTemporary(const std::filesystem::path& target, std::filesystem::path& tmp, int& code) {
  static std::atomic<unsigned> counter{0};
  for (int tries = 0; tries < 100; ++tries) {
    tmp = TemporaryNamePrefix(target);
    tmp += "." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    code = errno;
    if (code != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

bool WriteFileDurably(const std::filesystem::path& target, std::string_view bytes, FileError* error) {
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);

  std::filesystem::path tmp;
  int code = 0;
  const int fd = CreateTemporary(target, tmp, code);
  if (fd < 0) {
    SetError(error, FileError::System(SystemText(code)));
    return false;
  }
  // The umask may have narrowed the mode further, never widened it; fchmod makes it exact.
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  code = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    SetError(error, FileError::System(SystemText(code)));
    return false;
  }
  SyncDirectory(target.parent_path());
  return true;
}

bool MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to, FileError* error) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    SetError(error, FileError::System(SystemText(errno)));
    return false;
  }
  SyncDirectory(to.parent_path());
  return true;
}

ReadStatus RegularFileReader::Open(const std::filesystem::path& file, size_t max_bytes, FileError* error) {
  Close();
  read_ = 0;
  max_bytes_ = max_bytes;
  // Looked at before it is opened: opening a device can have effects of its own.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    const int code = errno;
    SetError(error, FileError::System(SystemText(code)));
    return status_ = code == ENOENT || code == ENOTDIR || code == EACCES ? ReadStatus::Missing : ReadStatus::Damaged;
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, FileError::NotRegularFile());
    return status_ = ReadStatus::Damaged;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    SetError(error, FileError::System(SystemText(code)));
    return status_ = code == ENOENT || code == EACCES || code == EPERM ? ReadStatus::Missing : ReadStatus::Damaged;
  }
  handle_ = fd;
  // Whatever may have replaced the file between the two looks is checked once more.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetError(error, FileError::NotRegularFile());
    Close();
    return status_ = ReadStatus::Damaged;
  }
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    SetError(error, FileError::TooLarge(max_bytes));
    Close();
    return status_ = ReadStatus::Damaged;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return status_ = ReadStatus::Ok;
}

size_t RegularFileReader::Read(char* buffer, size_t capacity, FileError* error) {
  if (status_ != ReadStatus::Ok || handle_ < 0) return 0;
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, capacity);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(error, FileError::System(SystemText(errno)));
      status_ = ReadStatus::Damaged;
      return 0;
    }
    if (read_ + static_cast<size_t>(n) > max_bytes_) {  // it grew while being read
      SetError(error, FileError::TooLarge(max_bytes_));
      status_ = ReadStatus::Damaged;
      return 0;
    }
    read_ += static_cast<size_t>(n);
    return static_cast<size_t>(n);
  }
}

void RegularFileReader::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

RegularFileReader::~RegularFileReader() { Close(); }

}  // namespace velmora::platform
