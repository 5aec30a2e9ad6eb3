// Where the client looks for the Xray core, in order: beside the executable (core/xray, the
// portable layout), then in the data directory's core folder (where a user may put it without
// administrator rights in an installed copy), then, where the system has one, xray on PATH.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "base/texts.h"

namespace velmora {

struct CoreSearch {
  // Full paths of the candidate executables, in the order they are tried.
  std::vector<std::filesystem::path> places;
  // Also try the system's search path (Linux: xray in an absolute PATH directory) after them.
  bool system_path = false;

  // The core at core_dir/xray (xray.exe on Windows) only.
  static CoreSearch InDirectory(const std::filesystem::path& core_dir);
  // The client's order: exe_dir/core, data_dir/core, then the system's search path.
  static CoreSearch ForClient(const std::filesystem::path& exe_dir, const std::filesystem::path& data_dir);

  // The first candidate that is an existing file; empty when none is.
  std::filesystem::path Find() const;
  // Find(), or the first place when nothing is there (what messages and tests name).
  std::filesystem::path Resolve() const;
};

// "xray" + ".exe" on Windows.
std::string CoreFileName();

// The connect failure when no core is found: names the first place and, when searched, the data
// directory's place, in the manager's own language.
Message CoreMissingMessage(const CoreSearch& search);
// The start-up warning for the same case.
Message CoreMissingWarning(const CoreSearch& search);

}  // namespace velmora
