// Learns what the installed core accepts: its version, and whether it still takes the
// allowInsecure TLS option.
#pragma once
#include <cstdint>
#include <filesystem>

namespace velmora {

struct CoreCapabilities {
  bool accepts_allow_insecure = true;
  uint32_t version = 0;  // CoreVersionCode of what `core version` printed; 0 when it said none
};

// Asks the core for its version, writes capability_check.json into data_dir, test-runs the core
// on it and deletes it. allowInsecure counts as refused only when the core rejects it; a core
// that fails for any other reason counts as capable. The answer is remembered per core file
// (path, size, modification time) for the life of the process, so a second manager start on the
// same core costs no core run.
CoreCapabilities CheckCoreCapabilities(const std::filesystem::path& core_path, const std::filesystem::path& data_dir);

}  // namespace velmora
