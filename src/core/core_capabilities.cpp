// The capability check: the fixed scratch document through the core's configuration test.
#include "core/core_capabilities.h"

#include <fstream>

#include "core/core_process.h"
#include "keys/core_diagnostics.h"

namespace velmora {

bool CheckCoreCapabilities(const std::filesystem::path& core_path, const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kCapabilityCheckFileName;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << CapabilityCheckDocument();
  }
  std::string output;
  bool passed = Test(core_path, file, output);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return CoreAcceptsAllowInsecure(passed, output);
}

}  // namespace velmora
