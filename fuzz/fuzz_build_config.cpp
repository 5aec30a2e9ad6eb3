// Fuzz target: any key the parser accepts, json:// configurations of any shape included, yields a
// connection document and a probe document without an exception escaping, with a "proxy"
// outbound and the "direct" and "block" outbounds the routing rules point at. The first byte picks
// the settings switches; the rest is the key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keys/config_builder.h"
#include "keys/core_diagnostics.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"

namespace {

bool HasTag(const velmora::Json& doc, const char* tag) {
  for (const velmora::Json& o : doc["outbounds"]) {
    if (!o.is_object()) std::abort();
    auto it = o.find("tag");
    if (it != o.end() && it->is_string() && *it == tag) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t switches = data[0];
  const std::string_view key(reinterpret_cast<const char*>(data + 1), size - 1);
  velmora::Message error;
  const auto node = velmora::ParseKey(key, error);
  if (!node) return 0;

  velmora::Settings settings;
  settings.mux = switches & 1;
  settings.insecure = switches & 2;
  settings.fragment = switches & 4;
  settings.adblock = switches & 8;
  settings.mode = (switches & 16) ? "tun" : "proxy";
  settings.route = (switches & 32) ? "only_blocked" : (switches & 64) ? "global" : "mixed";
  velmora::CoreSupportsAllowInsecure.store(!(switches & 128));

  const velmora::Json doc = velmora::BuildCoreConfig(*node, settings, velmora::InboundPorts{10808, 10809});
  if (!HasTag(doc, "direct") || !HasTag(doc, "block")) std::abort();
  if (!HasTag(doc, "proxy")) std::abort();  // a json:// key always holds one usable outbound
  if (settings.fragment && !HasTag(doc, "fragment-out")) std::abort();
  const velmora::Json probe = velmora::BuildProbeConfig(*node, 21080);
  if (!HasTag(probe, "proxy")) std::abort();
  std::string text = doc.dump(2, ' ', false, velmora::Json::error_handler_t::replace);
  text += probe.dump(-1, ' ', false, velmora::Json::error_handler_t::replace);
  return text.empty() ? 1 : 0;
}
