// AppendFile on Windows: CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT (a link is opened as
// itself, never followed) and then refused unless the handle is a plain disk file.
#include "platform/append_file.h"

#include <windows.h>

namespace velmora::platform {

// Closes the previous file first and sets handle_ only once each check has passed, so a failed
// Open leaves the object closed.
bool AppendFile::Open(const std::filesystem::path& path, uint64_t max_bytes) {
  Close();
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // Checked on the open handle, not the path, so the answer concerns the very file written later;
  // the link count rejects a file with a second hard link.
  bool plain = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
               (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
               info.nNumberOfLinks == 1;
  if (!plain) {
    CloseHandle(h);
    return false;
  }
  uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Empties the file rather than trimming it: with max_bytes 100, a 100-byte file stays and a
  // 101-byte one restarts at zero. Write doesn't check the limit.
  if (size > max_bytes) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
      CloseHandle(h);
      return false;
    }
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool AppendFile::Write(std::string_view bytes) {
  if (handle_ == kNone) return false;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) return false;
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    // Zero progress counts as failure, or the loop might never end; pieces already written stay in
    // the file.
    if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    left -= written;
  }
  return true;
}

void AppendFile::Close() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

}  // namespace velmora::platform
