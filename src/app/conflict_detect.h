// Telling whether another VPN client or a foreign system proxy is active before a first
// connection: running programs against the known clients, then the system proxy.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/texts.h"
#include "net/device_checks.h"
#include "platform/process_list.h"
namespace velmora {

class ProxySettingsStore;

// A VPN client that, while it runs, keeps us from starting a tunnel of our own: its executable
// name on Windows (empty for a client we know only on Linux) and the program names it runs
// under on Linux (none when it has no process there to see).
struct KnownVpnClient {
  std::string windows_name;
  std::vector<std::string> linux_names;
};

// The one table of known clients, Windows names in the order they are tested.
const std::vector<KnownVpnClient>& KnownVpnClients();

// The names of the known clients in the given form, in table order, each once; these are the
// names a conflict is reported by.
std::vector<std::string> ConflictingVpnClientNames(platform::ProcessNameForm form);

// The first running name (in the order given) that equals a table entry case-insensitively;
// the result is the table's spelling. Empty when none matches.
std::string MatchConflictingProcess(const std::vector<std::string>& running, const std::vector<std::string>& table);

// Where the conflict test takes its facts from; App uses the system's, tests may substitute.
struct ConflictSources {
  std::function<std::vector<std::string>()> running_processes;
  std::function<std::vector<std::string>()> client_names;
  // Name of a system proxy someone else switched on, or empty.
  std::function<Message()> foreign_system_proxy;
  // The interfaces and the route out, for the doctor's TUN facts (not read when unset).
  std::function<platform::RouteFacts()> routes;
};

ConflictSources SystemConflictSources();

// The doctor's system facts: another VPN client that runs, whose system proxy is in force (ours
// when our_proxy_in_force, else what foreign_system_proxy says) and whether a configuration
// script is set, read from store (not read when null), and the interfaces and the route out. Whether
// this client's tunnel runs in TUN mode is the caller's to say.
SystemFacts GatherSystemFacts(const ConflictSources& sources, bool our_proxy_in_force, ProxySettingsStore* store);

// The name of the conflict (a client's executable name, or the system proxy's), or empty.
Message DetectConflictingVpn(const ConflictSources& sources);

}  // namespace velmora
