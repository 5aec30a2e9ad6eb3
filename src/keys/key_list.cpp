// ParseImportText and its pieces: JSON configurations, key lines, base64 bodies, pseudo-entries.
#include "keys/key_list.h"

#include <array>
#include <optional>

#include "keys/key_bounds.h"
#include "keys/share_link.h"
#include "base/text.h"

namespace velmora {

namespace {

constexpr std::array<std::string_view, 4> kExpiryMarkers = {"дней осталось", "осталось дней", "истекает", "expire"};
constexpr std::array<std::string_view, 6> kInfoMarkers = {"не поддерживается",   "наш tg",
                                                          "поддержка",           "благодарим",
                                                          "обновите приложение", "app not supported"};

using Seen = std::unordered_set<std::string>;

// KeyLabel given the key's VMess object (when it is a VMess key that has one).
std::string LabelOf(std::string_view key, const std::optional<Json>& vmess) {
  if (vmess) {
    const auto ps = vmess->find("ps");
    if (ps != vmess->end() && ps->is_string()) return ps->get<std::string>();
  }
  const size_t hash = key.find('#');
  if (hash == std::string_view::npos) return {};
  return PercentDecode(key.substr(hash + 1));
}

// AddKey; a VMess object already decoded for the label is reused rather than decoded again.
void AddDecodedKey(ImportResult& result, Seen& seen, const std::string& key, const std::optional<Json>& vmess) {
  if (!seen.insert(key).second) return;
  Message error;
  std::optional<ParsedNode> node = vmess ? ParseVmessKey(key, *vmess, error) : ParseKey(key, error);
  if (node) {
    result.keys.emplace_back(std::move(node->name), key);
    return;
  }
  // A key without a label is shown without its credentials: its first bytes would be the
  // user id, password or encoded body.
  // The label is the key's own text: only a short excerpt of it, without control, direction or
  // zero-width characters, reaches a terminal, the log or the screen.
  std::string label = QuotedText(vmess ? LabelOf(key, vmess) : KeyLabel(key));
  if (label.empty()) label = QuotedText(RedactedKey(key));
  result.errors.push_back(Message(TextId::KeyRefusedAs, label, error));
}

std::string StringMember(const Json& object, const char* name, bool& present) {
  const auto it = object.find(name);
  present = it != object.end() && it->is_string();
  return present ? it->get<std::string>() : std::string();
}

void ImportConfigObject(ImportResult& result, Seen& seen, const Json& value) {
  if (!value.is_object() || !value.contains("outbounds")) return;
  // Names of other JSON types read as no name.
  bool present = false;
  std::string name = StringMember(value, "remarks", present);
  if (!present) name = StringMember(value, "ps", present);
  const std::string lower = ToLower(name);
  if (IsExpiryEntry(lower)) {
    std::string plain;
    for (char c : name) {
      if (c != '#') plain.push_back(c);
    }
    result.expiry_text = StripControls(ToUpper(Trim(plain)));
    return;
  }
  if (IsInformationalEntry(lower)) return;
  // Turning it into a key serialises it, recursively: a configuration nested deeper than a
  // json:// key may be is refused before that.
  if (!JsonDepthWithin(value, kMaxJsonDepth)) {
    result.errors.push_back(Message(TextId::KeyRefusedAs, "json://", Message(TextId::JsonKeyTooDeep)));
    return;
  }
  AddKey(result, seen, EncodeJsonKey(value));
}

// One server of a Shadowsocks server list as the ss:// link it stands for; empty when it lacks
// an address, a port, a method or a password. A plugin goes into the link, whose reader refuses it.
std::string Sip008ServerLink(const Json& server) {
  if (!server.is_object()) return {};
  bool present = false;
  const std::string host = StringMember(server, "server", present);
  const std::string method = StringMember(server, "method", present);
  const std::string password = StringMember(server, "password", present);
  const std::optional<int32_t> port = ParseInt(JsonText(server, "server_port"));
  if (host.empty() || method.empty() || !port) return {};
  const bool ipv6 = host.find(':') != std::string::npos;
  if (ipv6 && host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return {};
  // The plain percent-encoded form of the credentials: base64 may hold "/", which a link reads as
  // the start of its path.
  std::string link = "ss://" + PercentEncode(method) + ":" + PercentEncode(password) + "@" +
                     (ipv6 ? "[" + host + "]" : PercentEncode(host)) + ":" + std::to_string(*port);
  std::string plugin = StringMember(server, "plugin", present);
  if (!plugin.empty()) {
    const std::string options = StringMember(server, "plugin_opts", present);
    if (!options.empty()) plugin += ";" + options;
    link += "?plugin=" + PercentEncode(plugin);
  }
  const std::string remarks = StringMember(server, "remarks", present);
  if (!remarks.empty()) link += "#" + PercentEncode(remarks);
  return link;
}

// A Shadowsocks server list document ({"version": 1, "servers": [...]}): each server is read as
// its ss:// key.
bool ImportSip008(ImportResult& result, Seen& seen, const Json& value) {
  if (!value.is_object() || value.contains("outbounds")) return false;
  const auto servers = value.find("servers");
  if (servers == value.end() || !servers->is_array() || !value.contains("version")) return false;
  if (servers->empty()) result.errors.emplace_back(TextId::NoKeysFound);
  for (const Json& server : *servers) {
    const std::string link = Sip008ServerLink(server);
    if (link.empty()) {
      result.errors.push_back(Message(TextId::KeyRefusedAs, "ss", Message(TextId::Sip008ServerIncomplete)));
      continue;
    }
    AddKey(result, seen, link);
  }
  return true;
}

bool ImportJsonText(ImportResult& result, Seen& seen, std::string_view text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty() || (trimmed.front() != '[' && trimmed.front() != '{')) return false;
  const Json value = Json::parse(trimmed, nullptr, false, false);
  if (value.is_discarded()) return false;
  if (ImportSip008(result, seen, value)) return true;
  if (value.is_array()) {
    for (const Json& element : value) ImportConfigObject(result, seen, element);
  } else {
    ImportConfigObject(result, seen, value);
  }
  return true;
}

bool ImportKeyLines(ImportResult& result, Seen& seen, std::string_view text) {
  const std::vector<std::string> lines = SplitLines(text);
  bool any = false;
  for (const std::string& line : lines) {
    if (!IsKeyLine(line)) continue;
    any = true;
    const std::optional<Json> vmess = DecodeVmessObject(line);
    const std::string label = LabelOf(line, vmess);
    const std::string lower = ToLower(label);
    if (IsExpiryEntry(lower)) {
      result.expiry_text = StripControls(ToUpper(Trim(label)));
      continue;
    }
    if (IsInformationalEntry(lower)) continue;
    AddDecodedKey(result, seen, line, vmess);
  }
  return any;
}

}  // namespace

bool IsExpiryEntry(std::string_view lower_name) {
  for (std::string_view marker : kExpiryMarkers) {
    if (Contains(lower_name, marker)) return true;
  }
  return false;
}

bool IsInformationalEntry(std::string_view lower_name) {
  for (std::string_view marker : kInfoMarkers) {
    if (Contains(lower_name, marker)) return true;
  }
  return false;
}

bool IsSubscriptionUrl(std::string_view text) {
  // A view, not a copy: the manual dialog asks this of its whole text every frame.
  const std::string_view trimmed = TrimmedView(text);
  if (!StartsWithNoCase(trimmed, "http://") && !StartsWithNoCase(trimmed, "https://")) return false;
  return trimmed.find_first_of(" \r\n\t") == std::string_view::npos;
}

std::string KeyLabel(std::string_view key) { return LabelOf(key, DecodeVmessObject(key)); }

void AddKey(ImportResult& result, Seen& seen, const std::string& key) { AddDecodedKey(result, seen, key, std::nullopt); }

ImportResult ParseImportText(std::string_view text) {
  ImportResult result;
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return result;
  Seen seen;
  if (ImportJsonText(result, seen, trimmed)) return result;
  if (ImportKeyLines(result, seen, trimmed)) return result;
  if (LooksLikeBase64(trimmed)) {
    if (const std::optional<std::string> decoded = Base64Decode(trimmed)) {
      if (ImportJsonText(result, seen, *decoded)) return result;
      if (ImportKeyLines(result, seen, *decoded)) return result;
    }
  }
  result.errors.emplace_back(TextId::NoKeysFound);
  return result;
}

}  // namespace velmora
