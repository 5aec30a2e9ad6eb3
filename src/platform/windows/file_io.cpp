// Durable file replacement on Windows: a write-through temp file with no sharing, flushed, then
// moved over the target with MoveFileExW. A failed move (a scanner or indexer briefly holding the
// target) is retried without ever deleting the target first, so no failure leaves the user
// without the file.
#include "platform/file_io.h"

#include <windows.h>

#include <system_error>

namespace velmora::platform {
namespace {

constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MoveWithRetry(const std::wstring& from, const std::wstring& to) {
  // A directory in the target's place is never replaced (Wine would report such a move as done).
  if (IsDirectory(to)) return false;
  if (MoveFileExW(from.c_str(), to.c_str(), kMoveFlags)) return true;
  // Second chance: ReplaceFileW copes with a target that is open with delete sharing; after a
  // short wait a plain move gets past a scanner's brief lock.
  if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES &&
      ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return true;
  }
  Sleep(50);
  return MoveFileExW(from.c_str(), to.c_str(), kMoveFlags) != 0;
}

}  // namespace

bool WriteFileDurably(const std::filesystem::path& target, std::string_view bytes) {
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);

  const std::wstring to = target.wstring();
  const std::wstring tmp = to + L".tmp";
  if (bytes.size() > MAXDWORD) return false;

  HANDLE file = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    CloseHandle(file);
    DeleteFileW(tmp.c_str());
    return false;
  }
  FlushFileBuffers(file);
  CloseHandle(file);
  if (written < bytes.size() || !MoveWithRetry(tmp, to)) {
    DeleteFileW(tmp.c_str());  // holds credentials; the loader never reads it anyway
    return false;
  }
  return true;
}

bool MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveWithRetry(from.wstring(), to.wstring());
}

}  // namespace velmora::platform
