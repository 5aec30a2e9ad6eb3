// A private text file that a process appends to (the update check's trace): opened only when it
// is a regular file reached without a symbolic link or reparse point, created private to the
// user, and started afresh once it has grown past a size limit.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmora::platform {

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens path for appending, creating it (mode 0600 on POSIX; on Windows it takes the data
  // directory's per-user permissions). Refused when path is a link, a reparse point, a directory,
  // a device or a pipe. A file larger than max_bytes is emptied first.
  bool Open(const std::filesystem::path& path, uint64_t max_bytes);
  bool IsOpen() const { return handle_ != kNone; }
  // Appends bytes at the end, written through at once; false on failure or when not open.
  bool Write(std::string_view bytes);
  void Close();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

}  // namespace velmora::platform
