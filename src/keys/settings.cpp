// Checks each stored setting against the values the client knows, falling back to the initial one.
#include "keys/settings.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace velmora {
namespace {

// The comparison is exact, including case, so "RU" does not pass for "ru".
bool OneOf(const std::string& value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsHexColour(const std::string& text) {
  // The length test comes first because the later tests index into the text and step past its
  // first character.
  return text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), IsHexDigit);
}

// Reads one decimal part per round and accepts only at the end of the text after exactly four
// parts. "1.2.3." fails because the part after the last dot has no digits.
bool IsIpv4(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  for (;;) {
    size_t digits = 0;
    int value = 0;
    // The loop may take a fourth digit, which is how an overlong part is noticed; stopping there
    // also keeps value at 9999 or less, far from overflow.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits <= 3; ++i, ++digits) {
      value = value * 10 + (text[i] - '0');
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// Checks length, characters and colon count without parsing the groups. Dots are allowed for forms
// that end in an IPv4 address, such as ::ffff:1.2.3.4.
bool IsIpv6(std::string_view text) {
  if (text.size() < 2 || text.size() > 45) return false;
  size_t colons = 0;
  for (char c : text) {
    if (c == ':') {
      ++colons;
    } else if (!IsHexDigit(c) && c != '.') {
      return false;
    }
  }
  return colons >= 2 && colons <= 7;
}

// A DNS server as the core reads one: an address, or a URL of one of its schemes.
bool IsDnsServer(const std::string& text) {
  if (text.empty() || text == "localhost" || IsIpv4(text) || IsIpv6(text)) return true;
  if (text.size() > 255) return false;
  for (char c : text) {
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall
    // under the first test, otherwise under the second.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  for (std::string_view scheme : {"https://", "https+local://", "tcp://", "tcp+local://", "quic+local://", "udp://"}) {
    if (text.size() > scheme.size() && text.compare(0, scheme.size(), scheme) == 0) return true;
  }
  return false;
}

}  // namespace

// Works on a copy and resets each bad field separately, so one damaged value does not cost the
// user the others.
Settings WithAllowedValues(const Settings& settings) {
  const Settings initial;
  Settings s = settings;
  if (!OneOf(s.route, {"mixed", "only_blocked", "global", "bypass"})) s.route = initial.route;
  if (!OneOf(s.mode, {"proxy", "tun"})) s.mode = initial.mode;
  if (!OneOf(s.ip_prefer, {"ipv4", "auto", "ipv6"})) s.ip_prefer = initial.ip_prefer;
  if (!OneOf(s.lang, {"ru", "en"})) s.lang = initial.lang;
  if (!OneOf(s.ping_method, {"real", "auto", "tcp", "icmp"})) s.ping_method = initial.ping_method;
  if (!IsHexColour(s.theme)) s.theme = initial.theme;
  if (s.url_target != 0 && s.url_target != 1) s.url_target = initial.url_target;
  if (!IsDnsServer(s.dns)) s.dns = initial.dns;
  if (!OneOf(s.apps_mode, {kAppsModeDirect, kAppsModeOnly})) s.apps_mode = initial.apps_mode;
  // Empty is let through on purpose: it means that the question about closing has not been
  // answered yet.
  if (!s.close_action.empty() && !OneOf(s.close_action, {kCloseToTray, kCloseQuits})) s.close_action = initial.close_action;
  // A rule stays when its text form reads back to the very same rule.
  std::erase_if(s.rules, [](const UserRule& rule) {
    RuleError error;
    const std::optional<UserRule> again = ParseRuleLine(FormatRule(rule), error);
    // The missing result is tested first, since comparing through an empty optional would be
    // undefined.
    return !again || *again != rule;
  });
  return s;
}

}  // namespace velmora
