// Running processes on Linux from /proc, by command name and executable file name.
#include "platform/process_list.h"

#include <cctype>
#include <fstream>
#include <system_error>

#include <filesystem>

namespace velmora::platform {
namespace {

bool IsPid(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> RunningProcessNames() {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string pid = it->path().filename().string();
    if (!IsPid(pid)) continue;
    // comm is the kernel's name of the process (at most 15 bytes), readable for every process.
    std::ifstream comm(it->path() / "comm");
    std::string line;
    if (comm && std::getline(comm, line) && !line.empty()) names.push_back(line);
    // exe gives the full file name, but only for our own processes (or with privileges).
    std::error_code link_ec;
    const std::filesystem::path exe = std::filesystem::read_symlink(it->path() / "exe", link_ec);
    if (!link_ec) {
      std::string file = exe.filename().string();
      // A replaced executable reads "name (deleted)".
      const std::string deleted = " (deleted)";
      if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0) {
        file.resize(file.size() - deleted.size());
      }
      if (!file.empty() && file != line) names.push_back(file);
    }
  }
  return names;
}

ProcessNameForm RunningProcessNameForm() { return ProcessNameForm::LinuxProgram; }

const char* SystemProxyOwnerName() { return "Linux"; }

}  // namespace velmora::platform
