// Fuzzes the reading of the update manifest.
#include <cstdint>
#include <string_view>

#include "net/update_check.h"

// Passes arbitrary bytes to ReadManifest and traps when a result not marked as an object still
// carries a version or download URL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::ManifestFields fields = velmora::ReadManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fields.is_object && !(fields.latest_version.empty() && fields.download_url.empty())) __builtin_trap();
  return 0;
}
