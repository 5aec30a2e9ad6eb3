// The system side of the client for scripts and uninstallers: autostart status and removal, and
// where the Xray core is looked for and what the one found offers.
#include <iostream>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "cli/command.h"
#include "core/core_capabilities.h"
#include "core/core_data_files.h"
#include "core/core_location.h"
#include "keys/core_version.h"
#include "core/local_ports.h"
#include "platform/autostart.h"
#include "platform/paths.h"

namespace velmora::cli {
namespace {

// autostart status|off
int RunAutostart(const Args& args) {
  if (args.size() != 1 || (args[0] != "status" && args[0] != "off")) {
    return UsageLine("autostart status|off");
  }
  // Turning autostart on belongs to the client itself: the entry starts the program that made it.
  // Off counts as done only when nothing enabled is left (a task the system refused to delete
  // for want of rights still reads as on).
  if (args[0] == "status") {
    std::cout << nlohmann::json{{"enabled", platform::IsAutostartEnabled()}}.dump() << "\n";
    return kExitOk;
  }
  const bool removed = platform::SetAutostart(false) == platform::AutostartChange::kDone && !platform::IsAutostartEnabled();
  std::cout << nlohmann::json{{"enabled", platform::IsAutostartEnabled()}, {"removed", removed}}.dump() << "\n";
  return removed ? kExitOk : kExitFailed;
}

// core [--data-dir DIR]
int RunCore(const Args& arguments) {
  if (!arguments.empty() && IsCoreAction(arguments[0])) {
    return RunCoreAction(arguments[0], Args(arguments.begin() + 1, arguments.end()));
  }
  Args args = arguments;
  OptionReader options{args};
  std::string data_dir_text;
  options.Value("--data-dir", data_dir_text);
  if (options.error) return kExitUsage;
  if (!args.empty()) return UsageLine("core [get|update|rollback|data] [--data-dir DIR]");
  const std::filesystem::path exe_dir = platform::ExecutableDir();
  const std::filesystem::path data_dir = DataDirOrDefault(data_dir_text);
  const CoreSearch search = CoreSearch::ForClient(exe_dir, data_dir);
  nlohmann::json places = nlohmann::json::array();
  for (const std::filesystem::path& place : search.places) places.push_back(PathToUtf8(place));
  if (search.system_path) places.push_back("PATH");
  const std::filesystem::path found = search.Find();
  // Whether a TUN tunnel could be made with it: administrator rights on Windows; on Linux root, or
  // the core file carrying cap_net_admin.
  nlohmann::json out = {{"places", places},
                        {"found", found.empty() ? nlohmann::json(nullptr) : nlohmann::json(PathToUtf8(found))},
                        {"tun_rights", IsRunningAsAdmin(search.Resolve())},
                        {"version", nullptr},
                        {"capabilities", nullptr},
                        {"data_files", nullptr},
                        {"data_files_present", false}};
  if (!found.empty()) {
    // The capability check writes its scratch file into the data directory, as the client does;
    // without that directory the allowInsecure answer stays unknown (the version is asked all the same).
    std::error_code ec;
    const bool have_data_dir = std::filesystem::is_directory(data_dir, ec);
    const CoreCapabilities found_caps = CheckCoreCapabilities(found, data_dir);
    if (found_caps.version != 0) out["version"] = CoreVersionText(found_caps.version);
    nlohmann::json capabilities = {
        {"allow_insecure", have_data_dir ? nlohmann::json(found_caps.accepts_allow_insecure) : nlohmann::json(nullptr)}};
    for (const CoreFeature& feature : CoreVersionFeatures(found_caps.version)) {
      capabilities[feature.name] = feature.available ? nlohmann::json(*feature.available) : nlohmann::json(nullptr);
    }
    out["capabilities"] = std::move(capabilities);
    const std::vector<CoreDataFile> files = FindCoreDataFiles(found);
    out["data_files"] = nlohmann::json::object();
    for (const CoreDataFile& file : files) {
      nlohmann::json entry = {{"path", PathToUtf8(file.path)}, {"present", file.present}};
      if (file.present) {
        entry["size"] = file.size;
        entry["modified"] = file.modified.empty() ? nlohmann::json(nullptr) : nlohmann::json(file.modified);
      }
      out["data_files"][file.name] = std::move(entry);
    }
    out["data_files_present"] = AllDataFilesPresent(files);
  }
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return found.empty() ? kExitFailed : kExitOk;
}

}  // namespace

VELMORA_CLI_COMMAND({"autostart", "autostart status|off", TextId::CliAboutAutostart, RunAutostart});
VELMORA_CLI_COMMAND({"core", "core [get|update|rollback|data] [--data-dir DIR]", TextId::CliAboutCore, RunCore});

}  // namespace velmora::cli
