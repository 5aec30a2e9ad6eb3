// PATH look-up of a program: absolute entries only, executable regular files only.
#include "platform/linux/search_path.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/paths.h"

namespace velmora::platform {
namespace {

// Resolves a bare program name to a full path by trying the directories of PATH in order, then the
// caller's extra ones. PATH is read again on each call, and an unset one counts as empty. The
// first match wins, and an empty path means that nothing was found.
bool IsExecutableFile(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path FindExecutableOnPath(const std::string& name, const std::vector<std::filesystem::path>& extra) {
  // A slash would let the name point outside the directory being tried; an absolute name would
  // even replace it in dir / name.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Cuts the entry off before it is tested, so the continue below still advances the loop.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  for (const std::filesystem::path& dir : extra) {
    if (IsExecutableFile(dir / name)) return dir / name;
  }
  return {};
}

std::filesystem::path CoreOnSearchPath(const std::string& name) { return FindExecutableOnPath(name); }

bool CoreSearchesSystemPath() { return true; }

}  // namespace velmora::platform
