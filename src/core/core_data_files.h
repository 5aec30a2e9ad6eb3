// The core's own site and address databases (geoip.dat, geosite.dat): the core reads them from
// its own folder, and routing rules that name "geoip:"/"geosite:" categories need them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/texts.h"

namespace velmora {

struct CoreDataFile {
  std::string name;                 // "geoip.dat" or "geosite.dat"
  std::filesystem::path path;       // where the core looks for it
  bool present = false;             // a regular file is there
  uintmax_t size = 0;               // bytes, when present
  std::string modified;             // UTC "YYYY-MM-DDTHH:MM:SSZ", when present and readable
};

// The data files beside core_path, geoip.dat first.
std::vector<CoreDataFile> FindCoreDataFiles(const std::filesystem::path& core_path);

// True when every data file is there.
bool AllDataFilesPresent(const std::vector<CoreDataFile>& files);

// The start-up warning for a core found without (some of) its data files; empty when none is missing.
Message CoreDataFilesWarning(const std::filesystem::path& core_path, const std::vector<CoreDataFile>& files);

}  // namespace velmora
