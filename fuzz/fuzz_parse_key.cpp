// Fuzz target: ParseKey and RedactedKey on arbitrary bytes. A node it accepts must hold what the
// config builders rely on, a name without control characters and a clean address, and it can be
// put into the form of any core version; a refusal always names why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keys/core_version.h"
#include "keys/key_bounds.h"
#include "keys/share_link.h"

namespace {

// A name is printed by the command line and shown in the window: no C0 control, DEL or C1 control.
bool FreeOfControls(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velmora::Message error;
  const auto node = velmora::ParseKey(text, error);
  if (!node && error.empty()) std::abort();
  if (node) {
    if (node->name.empty() || !error.empty()) std::abort();
    if (!FreeOfControls(node->name) || !velmora::IsPrintableUtf8(node->address)) std::abort();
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
    for (const uint32_t version : {velmora::CoreVersionCode(24, 11, 30), velmora::kFinalMaskSince,
                                   velmora::kKcpMasksSince}) {
      if (!velmora::OutboundForCore(node->outbound, version).is_object() && node->outbound.is_object()) std::abort();
      velmora::CoreCannotRun(*node, version);
      velmora::CoreRunsReduced(*node, version);
    }
  }
  const std::string redacted = velmora::RedactedKey(text);
  if (redacted.empty()) std::abort();
  return 0;
}
