// Unpacking a downloaded zip archive (held in memory) into a folder, refusing every entry that
// could write outside it or fill the disk: absolute names, "..", links and other special files,
// entries or a total over their caps. The zip format itself is read by minizip.
#pragma once
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmora {

struct ZipLimits {
  uint64_t max_entry_bytes = 256ull << 20;  // one unpacked file
  uint64_t max_total_bytes = 512ull << 20;  // every unpacked file together
  size_t max_entries = 1000;
};

enum class UnzipError {
  None,
  NotAZip,         // minizip cannot open it as an archive
  UnsafeName,      // an absolute name, a drive, "..", a control character, or an empty name
  Link,            // a symbolic link or another special file
  EntryTooLarge,   // one entry is (or inflates to) more than max_entry_bytes
  TotalTooLarge,   // the entries together are more than max_total_bytes
  TooManyEntries,  // more than max_entries
  Damaged,         // an entry does not inflate or fails its CRC
  WriteFailed,     // a file or folder could not be made in the target
  Cancelled,       // the stop token asked to stop
};

struct UnzipResult {
  UnzipError error = UnzipError::None;
  std::string entry;  // the entry that failed, as its archive names it
  uint64_t total_bytes = 0;
  size_t files = 0;
  bool ok() const { return error == UnzipError::None; }
};

// Whether an entry name may be unpacked: relative, no "." or ".." component, no drive or
// backslash-rooted form, no control character. Both separators count ("a\\..\\b" is refused).
bool IsSafeEntryName(std::string_view name);

// Unpacks archive into the folder `into` (created when missing; it should be new and empty).
// Every entry name is checked before anything is written. On failure, what was written so far
// stays in `into`: the caller owns that folder and removes it. Unix permission bits of files
// with an execute bit are kept as 0755.
UnzipResult UnpackZip(std::string_view archive, const std::filesystem::path& into, const ZipLimits& limits,
                      std::stop_token stop = {});

}  // namespace velmora
