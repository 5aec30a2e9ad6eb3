// Data files: durable replacement (the target always holds either its old or its new content,
// even when the process is killed or the machine loses power in the middle of a save) and a
// bounded read that opens only regular files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_error.h"
#include <string_view>

namespace velmora::platform {

// Writes bytes to a temporary file of this writer's own beside the target (target + ".tmp." +
// process id + "." + a counter, created new, never through a link, no sharing, flushed to the
// disk) and moves it over target. The file is private to the user (mode 0600 on POSIX): our
// data files hold credentials. Creates the parent directory chain when missing. On failure the
// previous target is untouched, the temporary file is removed, and error (when given) receives
// the reason, for example the system's "No space left on device".
bool WriteFileDurably(const std::filesystem::path& target, std::string_view bytes, FileError* error = nullptr);

// The temporary files of WriteFileDurably for target start with this name.
std::filesystem::path TemporaryNamePrefix(const std::filesystem::path& target);

// Renames from to to, replacing an existing to, durably where the system allows.
bool MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                       FileError* error = nullptr);

enum class ReadStatus {
  Ok,       // out holds the whole file
  Missing,  // does not exist, or cannot be opened (no permission, locked by another program)
  Damaged,  // not a regular file (directory, FIFO, socket, device), larger than the cap, or unreadable
};

// Reads a whole data file of at most max_bytes. Only regular files are opened, and without
// blocking, so a FIFO or a device in the file's place never stalls the caller or fills memory;
// a link to a regular file is followed. error (when given) receives the reason unless Ok.
ReadStatus ReadRegularFile(const std::filesystem::path& file, size_t max_bytes, std::string& out,
                           FileError* error = nullptr);

// The same read piece by piece, so that a long file never has to sit in memory whole.
class RegularFileReader {
 public:
  RegularFileReader() = default;
  ~RegularFileReader();
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;

  // Ok when the file is open for reading; otherwise what ReadRegularFile would return.
  ReadStatus Open(const std::filesystem::path& file, size_t max_bytes, FileError* error = nullptr);
  // The file's size when it was opened.
  uint64_t size() const { return size_; }
  // Up to capacity bytes of what follows. 0 at the end of the file, and also after a read error
  // or once the file has grown past max_bytes while being read: status() is Damaged then.
  size_t Read(char* buffer, size_t capacity, FileError* error = nullptr);
  ReadStatus status() const { return status_; }

 private:
  void Close();

  intptr_t handle_ = -1;  // the system's handle of the open file
  uint64_t size_ = 0;
  size_t max_bytes_ = 0;
  size_t read_ = 0;
  ReadStatus status_ = ReadStatus::Missing;
};

}  // namespace velmora::platform
