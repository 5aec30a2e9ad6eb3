// Learns whether the installed core still accepts the allowInsecure TLS option.
#pragma once
#include <filesystem>

namespace velmora {

// Writes capability_check.json into data_dir, test-runs the core on it and deletes it. False only
// when the core rejects allowInsecure; a core that fails for any other reason counts as capable.
// The answer is remembered per core file (path, size, modification time) for the life of the
// process, so a second manager start on the same core costs no core run.
bool CheckCoreCapabilities(const std::filesystem::path& core_path, const std::filesystem::path& data_dir);

}  // namespace velmora
