// Learns what the installed core accepts: its version, whether it still takes the allowInsecure
// TLS option and the traffic counters' members, and whether it takes routing rules that match the
// local process of a connection.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "keys/user_rules.h"

namespace velmora {

struct CoreCapabilities {
  bool accepts_allow_insecure = true;
  // The tunnel's document may ask it to count traffic and serve the counters on loopback. Whether
  // it really serves them only its answer at run time tells (a core that predates them ignores
  // the members): figures are shown only from what it served.
  bool accepts_traffic_counters = true;
  uint32_t version = 0;  // CoreVersionCode of what `core version` printed; 0 when it said none
};

// Asks the core for its version, writes capability_check.json into data_dir, test-runs the core
// on it and deletes it. allowInsecure (or the counters) count as refused only when the core
// rejects them by name; a core that fails for any other reason counts as capable. The answer is remembered per core file
// (path, size, modification time) for the life of the process, so a second manager start on the
// same core costs no core run.
CoreCapabilities CheckCoreCapabilities(const std::filesystem::path& core_path, const std::filesystem::path& data_dir);

// One form of the connection document that depends on the core's version, and whether a core
// of the version found takes it (nothing when the version is not known).
struct CoreFeature {
  std::string name;
  std::optional<bool> available;
};

// The version-dependent forms the config builder chooses between, for a core of this version:
// "finalmask" (streamSettings.finalmask: Salamander, a link's own masks, hysteria's udphop),
// "kcp_finalmask" (mKCP header and seed only as finalmask masks), "http2" (the HTTP/2
// transport). For version 0 the same names without an answer.
std::vector<CoreFeature> CoreVersionFeatures(uint32_t version);

// Test-runs the core on a document whose only rule matches by process (its own scratch file,
// remembered per core file the same way, one asker at a time). False when the core refuses it;
// reason then holds the core's words.
bool CheckCoreMatchesProcesses(const std::filesystem::path& core_path, const std::filesystem::path& data_dir,
                               Message* reason = nullptr);

// Whether the core takes these rules, asked when they are entered: code None when it does;
// CoreLacksApps (with the core's words) for application rules on a core without process
// matching; CoreRefused with the explained test output when the core refuses the document of
// the rules alone (an unknown category, a pattern its own syntax rejects).
RuleError CoreCheckRules(const std::filesystem::path& core_path, const std::filesystem::path& data_dir,
                         const std::vector<UserRule>& rules);

}  // namespace velmora
