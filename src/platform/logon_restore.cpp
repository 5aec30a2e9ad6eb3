// The words of the logon restore entry, the same on every system; writing and reading the entry
// itself is per system.
#include "platform/logon_restore.h"

namespace velmora::platform {

std::vector<std::string> ProxyRestoreWords(const std::filesystem::path& cli, const std::filesystem::path& data_dir) {
  const std::u8string program = cli.u8string();
  const std::u8string dir = data_dir.u8string();
  return {std::string(program.begin(), program.end()), "proxy", "restore", "--if-stale", "--data-dir",
          std::string(dir.begin(), dir.end())};
}

std::filesystem::path ProxyRestoreDataDir(const std::vector<std::string>& words) {
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    if (words[i] == "--data-dir") return std::filesystem::path(std::u8string(words[i + 1].begin(), words[i + 1].end()));
  }
  return {};
}

}  // namespace velmora::platform
