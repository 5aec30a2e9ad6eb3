// UnpackZip: minizip reads the archive through an in-memory stream (no file name reaches the
// C library, so a data folder with non-ASCII letters works the same on Windows), and every check
// is made here before and while bytes are written.
#include "core/zip_archive.h"

#include <cstring>
#include <fstream>
#include <vector>

#include <minizip/unzip.h>

namespace velmora {
namespace {

// The archive as a read-only stream for minizip's callbacks.
struct MemoryStream {
  std::string_view data;
  uint64_t position = 0;
};

voidpf ZCALLBACK OpenMemory(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK ReadMemory(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* s = static_cast<MemoryStream*>(stream);
  if (s->position >= s->data.size()) return 0;
  const uint64_t left = s->data.size() - s->position;
  const uLong n = left < size ? static_cast<uLong>(left) : size;
  std::memcpy(buffer, s->data.data() + s->position, n);
  s->position += n;
  return n;
}

uLong ZCALLBACK WriteMemory(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellMemory(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->position; }

long ZCALLBACK SeekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<MemoryStream*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = s->data.size(); break;
    default: return -1;
  }
  if (base > s->data.size() || offset > s->data.size() - base) return -1;
  s->position = base + offset;
  return 0;
}

int ZCALLBACK CloseMemory(voidpf, voidpf) { return 0; }
int ZCALLBACK ErrorMemory(voidpf, voidpf) { return 0; }

// Unix file types in the upper half of an entry's external attributes (made on a Unix host).
constexpr uLong kUnixHost = 3;
constexpr uLong kTypeMask = 0170000;
constexpr uLong kRegular = 0100000;
constexpr uLong kDirectory = 0040000;

struct EntryKind {
  bool directory = false;
  bool special = false;  // a link, device, FIFO or socket
  bool executable = false;
};

EntryKind KindOf(const unz_file_info64& info, const std::string& name) {
  EntryKind kind;
  kind.directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
  if ((info.version >> 8) == kUnixHost) {
    const uLong mode = info.external_fa >> 16;
    const uLong type = mode & kTypeMask;
    if (type == kDirectory) kind.directory = true;
    else if (type != 0 && type != kRegular) kind.special = true;
    kind.executable = (mode & 0111) != 0;
  }
  return kind;
}

class Archive {
 public:
  explicit Archive(std::string_view bytes) {
    stream_.data = bytes;
    functions_.zopen64_file = OpenMemory;
    functions_.zread_file = ReadMemory;
    functions_.zwrite_file = WriteMemory;
    functions_.ztell64_file = TellMemory;
    functions_.zseek64_file = SeekMemory;
    functions_.zclose_file = CloseMemory;
    functions_.zerror_file = ErrorMemory;
    functions_.opaque = &stream_;
    file_ = unzOpen2_64("archive", &functions_);
  }
  ~Archive() {
    if (file_) unzClose(file_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  unzFile get() const { return file_; }

 private:
  MemoryStream stream_;
  zlib_filefunc64_def functions_{};
  unzFile file_ = nullptr;
};

// The current entry's name and facts; false when minizip cannot read its header.
bool CurrentEntry(unzFile file, unz_file_info64& info, std::string& name) {
  char buffer[1024];
  if (unzGetCurrentFileInfo64(file, &info, buffer, sizeof(buffer), nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  name.assign(buffer, info.size_filename < sizeof(buffer) ? info.size_filename : sizeof(buffer) - 1);
  return info.size_filename < sizeof(buffer);
}

// The path of a checked name inside `into`, either separator taken as one.
std::filesystem::path TargetOf(const std::filesystem::path& into, const std::string& name) {
  std::filesystem::path target = into;
  std::string part;
  for (char c : name + "/") {
    if (c == '/' || c == '\\') {
      if (!part.empty()) target /= std::filesystem::u8path(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  return target;
}

}  // namespace

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:..." names a drive on Windows
  std::string part;
  bool any_part = false;
  auto part_ok = [&]() {
    if (part == "." || part == "..") return false;
    if (!part.empty()) any_part = true;
    part.clear();
    return true;
  };
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ':') return false;
    if (c == '/' || c == '\\') {
      if (!part_ok()) return false;
    } else {
      part.push_back(c);
    }
  }
  return part_ok() && any_part;
}

UnzipResult UnpackZip(std::string_view bytes, const std::filesystem::path& into, const ZipLimits& limits,
                      std::stop_token stop) {
  UnzipResult result;
  auto fail = [&](UnzipError error, const std::string& entry) {
    result.error = error;
    result.entry = entry;
    return result;
  };
  Archive archive(bytes);
  unzFile file = archive.get();
  if (!file) return fail(UnzipError::NotAZip, "");
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(file, &global) != UNZ_OK) return fail(UnzipError::NotAZip, "");
  if (global.number_entry > limits.max_entries) return fail(UnzipError::TooManyEntries, "");

  // First pass: every name, kind and declared size, before a byte is written.
  uint64_t declared_total = 0;
  for (int step = unzGoToFirstFile(file); step != UNZ_END_OF_LIST_OF_FILE; step = unzGoToNextFile(file)) {
    if (step != UNZ_OK) return fail(UnzipError::Damaged, "");
    unz_file_info64 info{};
    std::string name;
    if (!CurrentEntry(file, info, name)) return fail(UnzipError::Damaged, name);
    if (!IsSafeEntryName(name)) return fail(UnzipError::UnsafeName, name);
    if (KindOf(info, name).special) return fail(UnzipError::Link, name);
    if (info.uncompressed_size > limits.max_entry_bytes) return fail(UnzipError::EntryTooLarge, name);
    declared_total += info.uncompressed_size;
    if (declared_total > limits.max_total_bytes) return fail(UnzipError::TotalTooLarge, name);
  }

  // Second pass: write, counting what actually inflates (a declared size can lie).
  std::error_code ec;
  std::filesystem::create_directories(into, ec);
  if (ec) return fail(UnzipError::WriteFailed, "");
  std::vector<char> buffer(64 * 1024);
  for (int step = unzGoToFirstFile(file); step != UNZ_END_OF_LIST_OF_FILE; step = unzGoToNextFile(file)) {
    if (stop.stop_requested()) return fail(UnzipError::Cancelled, "");
    if (step != UNZ_OK) return fail(UnzipError::Damaged, "");
    unz_file_info64 info{};
    std::string name;
    if (!CurrentEntry(file, info, name)) return fail(UnzipError::Damaged, name);
    const EntryKind kind = KindOf(info, name);
    const std::filesystem::path target = TargetOf(into, name);
    if (kind.directory) {
      std::filesystem::create_directories(target, ec);
      if (ec) return fail(UnzipError::WriteFailed, name);
      continue;
    }
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec || std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
      return fail(UnzipError::WriteFailed, name);  // a name given twice
    }
    if (unzOpenCurrentFile(file) != UNZ_OK) return fail(UnzipError::Damaged, name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    uint64_t written = 0;
    int read = 0;
    UnzipError error = UnzipError::None;
    while ((read = unzReadCurrentFile(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
      written += static_cast<uint64_t>(read);
      if (written > limits.max_entry_bytes) { error = UnzipError::EntryTooLarge; break; }
      if (result.total_bytes + written > limits.max_total_bytes) { error = UnzipError::TotalTooLarge; break; }
      if (stop.stop_requested()) { error = UnzipError::Cancelled; break; }
      out.write(buffer.data(), read);
      if (!out) { error = UnzipError::WriteFailed; break; }
    }
    if (error == UnzipError::None && read < 0) error = UnzipError::Damaged;
    // Closing checks the CRC of an entry read to its end.
    const int closed = unzCloseCurrentFile(file);
    if (error == UnzipError::None && closed != UNZ_OK) error = UnzipError::Damaged;
    out.close();
    if (error == UnzipError::None && !out) error = UnzipError::WriteFailed;
    if (error != UnzipError::None) return fail(error, name);
    if (kind.executable) {
      using std::filesystem::perms;
      std::filesystem::permissions(target, perms::owner_all | perms::group_read | perms::group_exec |
                                               perms::others_read | perms::others_exec, ec);
    }
    result.total_bytes += written;
    ++result.files;
  }
  return result;
}

}  // namespace velmora
