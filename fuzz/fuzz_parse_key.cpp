// Fuzz target: ParseKey and RedactedKey on arbitrary bytes. A node it accepts must hold what the
// config builders rely on; a refusal always carries a reason (except the VMess "@" form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keys/share_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto node = velmora::ParseKey(text, error);
  if (node) {
    if (node->name.empty() || !error.empty()) std::abort();
    if (node->is_full_config) {
      if (!node->full_config.is_object() || !node->outbound.is_null()) std::abort();
    } else {
      if (node->port < 1 || node->port > 65535 || node->address.empty()) std::abort();
      if (!node->outbound.is_object() || node->outbound.value("tag", "") != "proxy") std::abort();
      if (!node->full_config.is_null()) std::abort();
    }
    // What the connection manager writes must serialise whatever bytes the key held.
    const std::string dumped = node->outbound.dump(-1, ' ', false, velmora::Json::error_handler_t::replace);
    if (dumped.empty()) std::abort();
  }
  const std::string redacted = velmora::RedactedKey(text);
  if (redacted.empty()) std::abort();
  return 0;
}
