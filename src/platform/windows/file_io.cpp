// Data files on Windows: a new write-through temporary file of this writer's own with no sharing,
// flushed, then moved over the target with MoveFileExW. A failed move (a scanner or indexer
// briefly holding the target) is retried without ever deleting the target first, so no failure
// leaves the user without the file. Reads open only disk files, with a size cap.
#include "platform/file_io.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/windows/error_text.h"

namespace velmora::platform {
namespace {

constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void SetError(FileError* error, FileError what) {
  if (error) *error = std::move(what);
}

bool MoveWithRetry(const std::wstring& from, const std::wstring& to, DWORD& code) {
  // A directory in the target's place is never replaced (Wine would report such a move as done).
  if (IsDirectory(to)) {
    code = ERROR_ALREADY_EXISTS;  // "Cannot create a file when that file already exists"
    return false;
  }
  if (MoveFileExW(from.c_str(), to.c_str(), kMoveFlags)) return true;
  code = GetLastError();
  // Second chance: ReplaceFileW copes with a target that is open with delete sharing; after a
  // short wait a plain move gets past a scanner's brief lock.
  if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES &&
      ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return true;
  }
  Sleep(50);
  if (MoveFileExW(from.c_str(), to.c_str(), kMoveFlags)) return true;
  code = GetLastError();
  return false;
}

// A name no other writer uses: our process id and a counter, created new, so a file or link
// planted in advance is skipped rather than opened.
HANDLE CreateTemporary(const std::wstring& target, std::wstring& tmp, DWORD& code) {
  static std::atomic<unsigned> counter{0};
  for (int tries = 0; tries < 100; ++tries) {
    tmp = TemporaryNamePrefix(target).wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
          std::to_wstring(counter++);
    HANDLE file = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool WriteFileDurably(const std::filesystem::path& target, std::string_view bytes, FileError* error) {
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);

  const std::wstring to = target.wstring();
  if (bytes.size() > MAXDWORD) {
    SetError(error, FileError::System(ErrorText(ERROR_FILE_TOO_LARGE)));
    return false;
  }
  std::wstring tmp;
  DWORD code = 0;
  HANDLE file = CreateTemporary(to, tmp, code);
  if (file == INVALID_HANDLE_VALUE) {
    SetError(error, FileError::System(ErrorText(code)));
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    code = GetLastError();
    CloseHandle(file);
    DeleteFileW(tmp.c_str());
    SetError(error, FileError::System(ErrorText(code)));
    return false;
  }
  const bool flushed = FlushFileBuffers(file) != 0;
  if (!flushed) code = GetLastError();
  CloseHandle(file);
  if (!flushed || written < bytes.size()) {
    DeleteFileW(tmp.c_str());  // holds credentials; the loader never reads it anyway
    SetError(error, FileError::System(ErrorText(flushed ? ERROR_DISK_FULL : code)));
    return false;
  }
  if (!MoveWithRetry(tmp, to, code)) {
    DeleteFileW(tmp.c_str());
    SetError(error, FileError::System(ErrorText(code)));
    return false;
  }
  return true;
}

bool MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to, FileError* error) {
  DWORD code = 0;
  if (MoveWithRetry(from.wstring(), to.wstring(), code)) return true;
  SetError(error, FileError::System(ErrorText(code)));
  return false;
}

ReadStatus RegularFileReader::Open(const std::filesystem::path& file, size_t max_bytes, FileError* error) {
  Close();
  read_ = 0;
  max_bytes_ = max_bytes;
  const std::wstring name = file.wstring();
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    SetError(error, FileError::System(ErrorText(code)));
    return status_ = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_ACCESS_DENIED
                         ? ReadStatus::Missing
                         : ReadStatus::Damaged;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetError(error, FileError::NotRegularFile());
    return status_ = ReadStatus::Damaged;
  }
  // Delete sharing lets another writer's move replace the file while we read it.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    SetError(error, FileError::System(ErrorText(code)));
    return status_ = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_ACCESS_DENIED ||
                             code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
                         ? ReadStatus::Missing
                         : ReadStatus::Damaged;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(h, &size)) {
    SetError(error, FileError::NotRegularFile());
    Close();
    return status_ = ReadStatus::Damaged;
  }
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
    SetError(error, FileError::TooLarge(max_bytes));
    Close();
    return status_ = ReadStatus::Damaged;
  }
  size_ = static_cast<uint64_t>(size.QuadPart);
  return status_ = ReadStatus::Ok;
}

size_t RegularFileReader::Read(char* buffer, size_t capacity, FileError* error) {
  if (status_ != ReadStatus::Ok || handle_ == -1) return 0;
  DWORD got = 0;
  const DWORD asked = static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, asked, &got, nullptr)) {
    SetError(error, FileError::System(ErrorText(GetLastError())));
    status_ = ReadStatus::Damaged;
    return 0;
  }
  if (read_ + got > max_bytes_) {  // it grew while being read
    SetError(error, FileError::TooLarge(max_bytes_));
    status_ = ReadStatus::Damaged;
    return 0;
  }
  read_ += got;
  return got;
}

void RegularFileReader::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

RegularFileReader::~RegularFileReader() { Close(); }

}  // namespace velmora::platform
