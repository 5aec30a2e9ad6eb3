// Finding the core's data files and describing them.
#include "core/core_data_files.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/path_text.h"

namespace velmora {
namespace {

// The order here is the order of FindCoreDataFiles' result and of the names in the warning.
constexpr const char* kDataFileNames[] = {"geoip.dat", "geosite.dat"};

std::string UtcText(std::filesystem::file_time_type time) {
  using namespace std::chrono;
  // The file clock may count from another epoch, so the time moves to the system clock before any
  // calendar arithmetic.
  const auto since = time_point_cast<seconds>(file_clock::to_sys(time));
  // Flooring keeps the time of day from going negative. For example, 90061 seconds after the epoch
  // give day 1 and a rest of 3661 seconds, printed as 1970-01-02T01:01:01Z.
  const sys_days day = floor<days>(since);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{since - day};
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace

std::vector<CoreDataFile> FindCoreDataFiles(const std::filesystem::path& core_path) {
  std::vector<CoreDataFile> files;
  for (const char* name : kDataFileNames) {
    CoreDataFile file;
    file.name = name;
    file.path = core_path.parent_path() / name;
    std::error_code ec;
    // With the error code overload, a path that cannot be examined counts as absent instead of
    // throwing.
    file.present = std::filesystem::is_regular_file(file.path, ec);
    if (file.present) {
      const uintmax_t size = std::filesystem::file_size(file.path, ec);
      // Each call resets ec, so an unreadable size stays 0 without stopping the time from being
      // read, and the file still counts as present.
      if (!ec) file.size = size;
      const auto time = std::filesystem::last_write_time(file.path, ec);
      if (!ec) file.modified = UtcText(time);
    }
    files.push_back(std::move(file));
  }
  return files;
}

bool AllDataFilesPresent(const std::vector<CoreDataFile>& files) {
  for (const CoreDataFile& file : files) {
    if (!file.present) return false;
  }
  return true;
}

Message CoreDataFilesWarning(const std::filesystem::path& core_path, const std::vector<CoreDataFile>& files) {
  Message missing;
  for (const CoreDataFile& file : files) {
    if (file.present) continue;
    // Names are folded into one nested message: with both files missing, the first pass holds
    // "geoip.dat" and the second wraps it as ListAnd(geoip.dat, geosite.dat).
    missing = missing.empty() ? Message(file.name) : Message(TextId::ListAnd, missing, file.name);
  }
  if (missing.empty()) return {};
  return Message(TextId::CoreDataFilesMissing, PathToUtf8(core_path), missing);
}

}  // namespace velmora
