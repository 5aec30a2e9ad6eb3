// Fuzzes the reading of the update manifest: the client's own version and the core's members.
#include <cstdint>
#include <string_view>

#include "net/core_fetch.h"
#include "net/http_client.h"
#include "net/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  velmora::ManifestFields fields = velmora::ReadManifest(body);
  if (!fields.is_object && !(fields.latest_version.empty() && fields.download_url.empty())) __builtin_trap();
  // Whatever the manifest says, a core or data file it names is a secure URL with a full checksum.
  const velmora::CoreManifest core = velmora::ReadCoreManifest(body, "linux-x64");
  if (core.core && (!velmora::IsSecureOrLoopbackUrl(core.core->file.url) || core.core->file.sha256.size() != 64)) {
    __builtin_trap();
  }
  for (const auto& [name, file] : core.data_files) {
    if (!velmora::IsSecureOrLoopbackUrl(file.url) || file.sha256.size() != 64) __builtin_trap();
  }
  return 0;
}
