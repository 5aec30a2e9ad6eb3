// Conflict test: processes first, then the system proxy.
#include "app/conflict_detect.h"

#include "connection/system_proxy.h"
#include "base/text.h"
#include "platform/process_list.h"

namespace velmora {

std::string MatchConflictingProcess(const std::vector<std::string>& running, const std::vector<std::string>& table) {
  std::vector<std::string> lowered;
  lowered.reserve(table.size());
  for (const std::string& name : table) lowered.push_back(ToLower(name));
  for (const std::string& name : running) {
    const std::string lower = ToLower(name);
    for (size_t i = 0; i < lowered.size(); ++i) {
      if (lowered[i] == lower) return table[i];
    }
  }
  return {};
}

ConflictSources SystemConflictSources() {
  ConflictSources sources;
  sources.running_processes = [] { return platform::RunningProcessNames(); };
  sources.client_names = [] { return platform::ConflictingVpnClientNames(); };
  // Connect runs this test only while no tunnel of ours is up, and start-up has already put
  // back a proxy of ours left by a crash, so a proxy switched on now is someone else's.
  sources.foreign_system_proxy = [] {
    ProxySnapshot snapshot;
    if (SystemProxySettingsStore().Read(snapshot) && snapshot.enable == 1) return std::string(platform::ForeignSystemProxyName());
    return std::string();
  };
  return sources;
}

std::string DetectConflictingVpn(const ConflictSources& sources) {
  if (sources.running_processes && sources.client_names) {
    std::string name = MatchConflictingProcess(sources.running_processes(), sources.client_names());
    if (!name.empty()) return name;
  }
  return sources.foreign_system_proxy ? sources.foreign_system_proxy() : std::string();
}

}  // namespace velmora
