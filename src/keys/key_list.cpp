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
  std::string error;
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
  result.errors.push_back(label + " — " + error);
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
    result.errors.push_back("json:// — " + std::string(kJsonKeyTooDeep));
    return;
  }
  AddKey(result, seen, EncodeJsonKey(value));
}

bool ImportJsonText(ImportResult& result, Seen& seen, std::string_view text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty() || (trimmed.front() != '[' && trimmed.front() != '{')) return false;
  const Json value = Json::parse(trimmed, nullptr, false, false);
  if (value.is_discarded()) return false;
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
  const std::string trimmed = Trim(text);
  if (!StartsWithNoCase(trimmed, "http://") && !StartsWithNoCase(trimmed, "https://")) return false;
  return trimmed.find_first_of(" \r\n\t") == std::string::npos;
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
  result.errors.emplace_back(kNoKeysFound);
  return result;
}

}  // namespace velmora
