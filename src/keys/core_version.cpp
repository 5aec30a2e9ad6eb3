// Core versions: reading them, and the document forms and refusals that depend on them.
#include "keys/core_version.h"

#include <array>

namespace velmora {

// Turns a core's version text into one comparable number and uses it to refuse, report or rewrite
// a connection's outbound. Both text readers go through TripleAt, so they accept the same digits
// and ranges. The functions judging a node only read it and return a message, while
// OutboundForCore edits its own copy. They take the version as an argument instead of loading
// KnownCoreVersion, and 0 makes each of them do nothing.
std::atomic<uint32_t> KnownCoreVersion{0};

namespace {

// Digits at text[at...], at most 6 of them; advances at. Nothing when there are none.
std::optional<uint32_t> Number(std::string_view text, size_t& at) {
  uint32_t value = 0;
  size_t digits = 0;
  // Six digits keep value at or below 999999, so the multiplication cannot overflow; further
  // digits stay unread for the caller to stumble on.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
    value = value * 10 + static_cast<uint32_t>(text[at] - '0');
    ++at;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// "X.Y.Z" at text[at...] (minor and patch below 1000, as the code needs); advances at past it.
std::optional<uint32_t> TripleAt(std::string_view text, size_t& at) {
  if (at < text.size() && (text[at] == 'v' || text[at] == 'V')) ++at;
  std::array<uint32_t, 3> parts{};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::optional<uint32_t> part = Number(text, at);
    // The limits keep codes ordered and inside 32 bits: a minor of 1000 would make 26.1000.0 equal
    // 27.0.0, and the largest code, 4000.999.999, is 4000999999.
    if (!part || (i > 0 && *part > 999) || *part > 4000) return std::nullopt;
    parts[i] = *part;
  }
  const uint32_t code = CoreVersionCode(parts[0], parts[1], parts[2]);
  // 0.0.0 would encode as 0, which is reserved for an unknown version.
  if (code == 0) return std::nullopt;
  return code;
}

// The pointer refers into object and lasts only as long as it does; null covers both a missing
// member and a value that is no object.
const Json* Member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string StringAt(const Json& object, const char* name) {
  const Json* member = Member(object, name);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// The static empty object lets callers look up members without a null test when there are no
// stream settings.
const Json& StreamOf(const Json& outbound) {
  static const Json kNone = Json::object();
  const Json* stream = Member(outbound, "streamSettings");
  return stream != nullptr && stream->is_object() ? *stream : kNone;
}

// The finalmask UDP list holds a mask of this type.
bool HasUdpMask(const Json& stream, std::string_view type) {
  const Json* mask = Member(stream, "finalmask");
  const Json* udp = mask != nullptr ? Member(*mask, "udp") : nullptr;
  if (udp == nullptr || !udp->is_array()) return false;
  for (const Json& item : *udp) {
    if (StringAt(item, "type") == type) return true;
  }
  return false;
}

Json LegacyKcpMask(const char* field, const std::string& value) {
  Json mask = {{"type", "mkcp-legacy"}};
  if (field != nullptr) mask["settings"][field] = value;
  return mask;
}

// kcpSettings.header and seed as the finalmask masks that replaced them: the cipher (the seed,
// or the plain obfuscation old mKCP always applied) first, the header around it after.
void MoveKcpMasks(Json& stream) {
  Json& kcp = stream["kcpSettings"];
  if (!kcp.is_object()) kcp = Json::object();
  std::string header;
  std::string domain;
  if (const Json* h = Member(kcp, "header"); h != nullptr) {
    header = StringAt(*h, "type");
    domain = StringAt(*h, "domain");
  }
  const std::string seed = StringAt(kcp, "seed");
  // Both members go even when the early return below is taken, because cores that need this step
  // refuse them.
  kcp.erase("header");
  kcp.erase("seed");
  // A mask the link brought itself stands for the whole mKCP layer.
  if (HasUdpMask(stream, "mkcp-legacy")) return;

  Json masks = Json::array();
  // Seed "abc" with header "wechat-video" gives two masks, one with settings.value "abc", then one
  // with settings.header "wechat". Without a seed the first mask carries no settings.
  masks.push_back(seed.empty() ? LegacyKcpMask(nullptr, {}) : LegacyKcpMask("value", seed));
  if (!header.empty() && header != "none") {
    Json mask = LegacyKcpMask("header", header == "wechat-video" ? "wechat" : header);
    if (header == "dns" && !domain.empty()) mask["settings"]["value"] = domain;
    masks.push_back(std::move(mask));
  }
  Json& finalmask = stream["finalmask"];
  if (!finalmask.is_object()) finalmask = Json::object();
  Json& udp = finalmask["udp"];
  if (udp.is_array()) {
    // Masks already listed are copied behind the new ones before udp is overwritten.
    for (const Json& item : udp) masks.push_back(item);
  }
  udp = std::move(masks);
}

}  // namespace

std::string CoreVersionText(uint32_t version) {
  if (version == 0) return {};
  return std::to_string(version / 1000000) + "." + std::to_string(version / 1000 % 1000) + "." +
         std::to_string(version % 1000);
}

std::optional<uint32_t> ParseCoreVersionOutput(std::string_view output) {
  // An "Xray " not followed by a version is passed over: "Xray core, Xray 26.1.13" yields 26001013
  // from the second match.
  for (size_t at = output.find("Xray "); at != std::string_view::npos; at = output.find("Xray ", at + 1)) {
    size_t digits = at + 5;
    if (std::optional<uint32_t> version = TripleAt(output, digits)) return version;
  }
  return std::nullopt;
}

std::optional<uint32_t> ParseCoreVersionText(std::string_view text) {
  size_t end = 0;
  std::optional<uint32_t> version = TripleAt(text, end);
  if (end != text.size()) return std::nullopt;  // the whole text must be the version
  return version;
}

Message CoreCannotRun(const ParsedNode& node, uint32_t version) {
  if (version == 0 || node.is_full_config) return {};
  const Json& stream = StreamOf(node.outbound);
  const std::string installed = CoreVersionText(version);
  if (StringAt(stream, "network") == "http" && version >= kHttp2RemovedIn) {
    return Message(TextId::CoreNoHttp2, installed);
  }
  // The presence of finalmask is enough to refuse; OutboundForCore does not remove it for older
  // cores.
  if (Member(stream, "finalmask") != nullptr && version < kFinalMaskSince) {
    const Message what(HasUdpMask(stream, "salamander") ? TextId::MaskSalamander : TextId::MaskTraffic);
    return Message(TextId::CoreTooOldForMask, what, installed);
  }
  return {};
}

Message CoreRunsReduced(const ParsedNode& node, uint32_t version) {
  if (version == 0 || version >= kFinalMaskSince || node.is_full_config) return {};
  const Json* hysteria = Member(StreamOf(node.outbound), "hysteriaSettings");
  // Needs the node's own outbound, since OutboundForCore has already dropped udphop from its
  // result.
  if (hysteria == nullptr || Member(*hysteria, "udphop") == nullptr) return {};
  return Message(TextId::CoreNoPortHopping, CoreVersionText(version), node.port);
}

Json OutboundForCore(Json outbound, uint32_t version) {
  if (version == 0 || !outbound.is_object()) return outbound;
  auto stream = outbound.find("streamSettings");
  if (stream == outbound.end() || !stream->is_object()) return outbound;
  const std::string network = StringAt(*stream, "network");
  // The two rewrites never meet: masks move from 26.1.31 on, udphop goes below 26.1.13, and a
  // version such as 26.1.20 gets the outbound unchanged.
  if (network == "kcp" && version >= kKcpMasksSince) MoveKcpMasks(*stream);
  if (version < kFinalMaskSince) {
    if (auto hysteria = stream->find("hysteriaSettings"); hysteria != stream->end() && hysteria->is_object()) {
      hysteria->erase("udphop");
    }
  }
  return outbound;
}

}  // namespace velmora
