// Key lists and subscription bodies: plain lines of keys, base64 blocks, JSON arrays of Xray
// configurations, with expiry and informational pseudo-entries. Pure and safe from any thread.
#pragma once
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/texts.h"

namespace velmora {

struct ImportResult {
  std::vector<std::pair<std::string, std::string>> keys;  // (name, url) in input order
  std::vector<Message> errors;                             // one per refused key, or NoKeysFound
  std::string expiry_text;                                 // last expiry entry, upper-cased
};

// http:// or https:// (any case) with no space, tab, CR or LF inside.
bool IsSubscriptionUrl(std::string_view text);

ImportResult ParseImportText(std::string_view text);

// The human label of a key line: a VMess object's "ps", else the decoded fragment; may be empty.
std::string KeyLabel(std::string_view key);

// The only way a candidate key reaches the parser: each key text is tried once per call of
// ParseImportText; an accepted one is appended to keys, a refused one gives one error line
// that never shows the key's credentials.
void AddKey(ImportResult& result, std::unordered_set<std::string>& seen, const std::string& key);

// Marker tests on an already lower-cased name.
bool IsExpiryEntry(std::string_view lower_name);
bool IsInformationalEntry(std::string_view lower_name);

}  // namespace velmora
