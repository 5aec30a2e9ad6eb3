// Conflict test: processes first, then the system proxy.
#include "app/conflict_detect.h"

#include "connection/system_proxy.h"
#include "base/text.h"
#include "platform/network_routes.h"
#include "platform/process_list.h"

namespace velmora {

const std::vector<KnownVpnClient>& KnownVpnClients() {
  // Linux names are the program names the clients install (what /proc/PID/comm and the
  // executable's file name show); the kernel keeps at most 15 bytes of comm, so each fits.
  static const std::vector<KnownVpnClient> kClients = {
      {"Happ.exe", {"Happ"}},
      {"v2rayN.exe", {"v2rayN"}},
      {"nekoray.exe", {"nekoray"}},
      {"nekobox.exe", {"nekobox"}},
      {"Hiddify.exe", {"hiddify"}},
      {"AmneziaVPN.exe", {"AmneziaVPN"}},
      {"Clash Verge.exe", {"clash-verge"}},
      {"clash-verge.exe", {"clash-verge"}},
      {"sing-box.exe", {"sing-box"}},
      // WireGuard on Linux is a kernel interface set up by wg-quick, which exits: no process.
      {"WireGuard.exe", {}},
      {"Outline.exe", {"outline-client"}},
      {"ProtonVPN.exe", {"protonvpn-app", "protonvpn"}},
      {"Windscribe.exe", {"Windscribe"}},
      // Clients seen on Linux desktops only.
      {"", {"Throne"}},
      {"", {"v2raya"}},
  };
  return kClients;
}

std::vector<std::string> ConflictingVpnClientNames(platform::ProcessNameForm form) {
  std::vector<std::string> names;
  auto add = [&names](const std::string& name) {
    if (name.empty()) return;
    for (const std::string& known : names) {
      if (known == name) return;
    }
    names.push_back(name);
  };
  for (const KnownVpnClient& client : KnownVpnClients()) {
    if (form == platform::ProcessNameForm::WindowsExecutable) {
      add(client.windows_name);
    } else {
      for (const std::string& name : client.linux_names) add(name);
    }
  }
  return names;
}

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
  sources.client_names = [] { return ConflictingVpnClientNames(platform::RunningProcessNameForm()); };
  // Connect runs this test only while no tunnel of ours is up, and start-up has already put
  // back a proxy of ours left by a crash, so a proxy switched on now is someone else's.
  sources.foreign_system_proxy = [] {
    ProxySnapshot snapshot;
    if (SystemProxySettingsStore().Read(snapshot) && snapshot.enable == 1) {
      return Message(TextId::ForeignSystemProxy, platform::SystemProxyOwnerName());
    }
    return Message();
  };
  sources.routes = [] { return platform::QueryRouteFacts(kRouteProbeAddress); };
  return sources;
}

SystemFacts GatherSystemFacts(const ConflictSources& sources, bool our_proxy_in_force, ProxySettingsStore* store) {
  SystemFacts facts;
  if (sources.running_processes && sources.client_names) {
    facts.other_vpn = MatchConflictingProcess(sources.running_processes(), sources.client_names());
  }
  if (our_proxy_in_force) {
    facts.our_proxy = true;
  } else if (sources.foreign_system_proxy) {
    facts.foreign_proxy = sources.foreign_system_proxy();
  }
  ProxySnapshot snapshot;
  if (store != nullptr && store->Read(snapshot)) {
    // Windows keeps the script with the connection's options; GNOME's "auto" mode is one.
    facts.pac = snapshot.has_auto ? snapshot.auto_config : snapshot.enable == 2;
    if (facts.pac) facts.pac_url = snapshot.auto_config_url;
  }
  if (sources.routes) facts.routes = sources.routes();
  return facts;
}

Message DetectConflictingVpn(const ConflictSources& sources) {
  if (sources.running_processes && sources.client_names) {
    std::string name = MatchConflictingProcess(sources.running_processes(), sources.client_names());
    if (!name.empty()) return name;
  }
  return sources.foreign_system_proxy ? sources.foreign_system_proxy() : Message();
}

}  // namespace velmora
