// Fuzz target: deep and huge JSON through every path that turns a key into a core document.
// The input is a template that grows into a large document: byte 0 holds the settings switches,
// bytes 1..3 a count n (up to 2^19), and the rest is JSON text in which "~" becomes n nested
// arrays, "!" n nested objects and "^" n zeros separated by commas. The document is read as a
// json:// key, as an import body and, when small enough, as an xhttp extra. Whatever is
// accepted must stay within the depth limit, build both documents and serialise them, indented,
// to a size linear in the document (never the square of its depth), and re-encode to the same
// configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keys/config_builder.h"
#include "keys/key_bounds.h"
#include "keys/key_list.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"
#include "base/text.h"

namespace {

constexpr size_t kMaxDocument = 2 * 1024 * 1024;

std::string Expand(std::string_view tmpl, size_t n) {
  std::string doc;
  for (const char c : tmpl) {
    const size_t grow = c == '~' ? 2 * n : c == '!' ? 7 * n + 1 : c == '^' ? 2 * n : 0;
    if (grow == 0 || doc.size() + grow > kMaxDocument) {
      doc.push_back(c);
    } else if (c == '~') {
      doc.append(n, '[').append(n, ']');
    } else if (c == '!') {
      for (size_t i = 0; i < n; ++i) doc += "{\"k\":";
      doc += '1';
      doc.append(n, '}');
    } else {
      for (size_t i = 0; i < n; ++i) doc += i == 0 ? "0" : ",0";
    }
  }
  return doc;
}

std::string PercentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

velmora::Settings SettingsFrom(uint8_t switches) {
  velmora::Settings settings;
  settings.mux = switches & 1;
  settings.insecure = switches & 2;
  settings.fragment = switches & 4;
  settings.adblock = switches & 8;
  settings.mode = (switches & 16) ? "tun" : "proxy";
  settings.route = (switches & 32) ? "only_blocked" : (switches & 64) ? "global" : "mixed";
  return settings;
}

// Both documents of an accepted node, serialised the way the client writes them.
void BuildAndWrite(const velmora::ParsedNode& node, const velmora::Settings& settings, size_t source_bytes) {
  const velmora::Json& own = node.is_full_config ? node.full_config : node.outbound;
  if (!velmora::JsonDepthWithin(own, velmora::kMaxJsonDepth + 8)) std::abort();
  const std::string config =
      velmora::BuildCoreConfig(node, settings, velmora::InboundPorts{10808, 10809}).dump(2, ' ', false, velmora::Json::error_handler_t::replace);
  const std::string probe =
      velmora::BuildProbeConfig(node, 21080).dump(2, ' ', false, velmora::Json::error_handler_t::replace);
  // Each byte of the source is indented by at most two spaces per level; the builders add a
  // few kilobytes of their own.
  const size_t bound = 40 * source_bytes + 64 * 1024;
  if (config.size() > bound || probe.size() > bound) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t switches = data[0];
  const size_t n = ((size_t{data[1]} << 16) | (size_t{data[2]} << 8) | data[3]) & 0x7FFFF;
  const std::string doc = Expand(std::string_view(reinterpret_cast<const char*>(data + 4), size - 4), n);
  const velmora::Settings settings = SettingsFrom(switches);

  // As a json:// key.
  const std::string key = "json://" + velmora::Base64Encode(doc);
  velmora::Message error;
  if (const auto node = velmora::ParseKey(key, error)) {
    if (doc.size() > velmora::kMaxJsonKeyBytes || !velmora::JsonDepthWithin(node->full_config, velmora::kMaxJsonDepth)) {
      std::abort();
    }
    BuildAndWrite(*node, settings, doc.size());
    const auto again = velmora::ParseKey(velmora::EncodeJsonKey(node->full_config), error);
    if (!again || again->full_config != node->full_config) std::abort();
  } else if (velmora::RedactedKey(key).rfind("json://", 0) != 0) {
    std::abort();
  }

  // As an import body: a configuration or a list of them, each turned into a json:// key.
  const velmora::ImportResult imported = velmora::ParseImportText(doc);
  for (const auto& [name, url] : imported.keys) {
    const auto node = velmora::ParseKey(url, error);
    if (!node || name.empty() || !velmora::JsonDepthWithin(node->full_config, velmora::kMaxJsonDepth)) std::abort();
    // The largest documents were written above already; writing them again only slows the run.
    if (url.size() < 64 * 1024) BuildAndWrite(*node, settings, url.size());
  }

  // As the xhttp extra of a share link.
  if (switches & 128) {
    const std::string link = "vless://id@h.example:443?type=xhttp&extra=" + PercentEncode(doc);
    if (const auto node = velmora::ParseKey(link, error)) BuildAndWrite(*node, settings, link.size());
  }
  return 0;
}
