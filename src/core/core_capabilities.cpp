// The capability check: the fixed scratch document through the core's configuration test, its
// result remembered per core file for the life of the process.
#include "core/core_capabilities.h"

#include <fstream>
#include <map>
#include <mutex>
#include <tuple>

#include "core/core_process.h"
#include "keys/core_diagnostics.h"
#include "keys/core_version.h"

namespace velmora {
namespace {

// A core file as it stands on disk: a core replaced or updated in place has another size or
// modification time and is checked again.
using CoreFileKey = std::tuple<std::string, uintmax_t, std::filesystem::file_time_type::rep>;

CoreCapabilities RunCapabilityCheck(const std::filesystem::path& core_path, const std::filesystem::path& data_dir) {
  CoreCapabilities found;
  std::string version_output;
  ReadCoreVersionOutput(core_path, version_output);
  found.version = ParseCoreVersionOutput(version_output).value_or(0);

  const std::filesystem::path file = data_dir / kCapabilityCheckFileName;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << CapabilityCheckDocument();
  }
  std::string output;
  bool passed = Test(core_path, file, output);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  found.accepts_allow_insecure = CoreAcceptsAllowInsecure(passed, output);
  return found;
}

}  // namespace

CoreCapabilities CheckCoreCapabilities(const std::filesystem::path& core_path, const std::filesystem::path& data_dir) {
  std::error_code size_ec;
  std::error_code time_ec;
  const uintmax_t size = std::filesystem::file_size(core_path, size_ec);
  const auto mtime = std::filesystem::last_write_time(core_path, time_ec);
  if (size_ec || time_ec) return RunCapabilityCheck(core_path, data_dir);
  const CoreFileKey key{std::filesystem::absolute(core_path).lexically_normal().string(), size,
                        mtime.time_since_epoch().count()};

  static std::mutex mutex;
  static std::map<CoreFileKey, CoreCapabilities> known;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  // The test runs outside the lock; two managers starting at once may both run it, which is harmless.
  const CoreCapabilities found = RunCapabilityCheck(core_path, data_dir);
  std::lock_guard<std::mutex> lock(mutex);
  known[key] = found;
  return found;
}

std::vector<CoreFeature> CoreVersionFeatures(uint32_t version) {
  const auto answer = [version](bool available) { return version == 0 ? std::nullopt : std::optional<bool>(available); };
  return {{"finalmask", answer(version >= kFinalMaskSince)},
          {"kcp_finalmask", answer(version >= kKcpMasksSince)},
          {"http2", answer(version < kHttp2RemovedIn)}};
}

}  // namespace velmora
