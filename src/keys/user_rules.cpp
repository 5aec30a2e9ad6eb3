// The text form of the user's routing rules: reading one line with its reason of refusal,
// writing it back, whole pasted lists (all or nothing), and the IP literal and range parsing the
// matcher and the proxy exceptions share.
#include "keys/user_rules.h"

#include <algorithm>
#include <array>
#include <regex>

#include "base/text.h"

namespace velmora {
namespace {

// Turns the typed form of a routing rule into the one spelling that is stored, and back.
// ParseRuleLines hands each line to ParseRuleLine, which takes off the optional "off" and the
// action and leaves the rest to CanonicalMatch. That step picks a form by its prefix, checks it
// and returns the canonical match or fills a RuleError, which RuleErrorMessage words later. KindOf
// and ApplicationOf look only at the canonical lower-case prefixes, so they need a match that went
// through this step. ParseIp and ParseIpRange put both address families into 16 bytes, which
// RangeContains compares bit by bit.
constexpr std::array<std::string_view, 5> kDomainPrefixes = {"domain:", "full:", "keyword:", "regexp:", "geosite:"};
constexpr std::string_view kAppPrefix = "app:";
constexpr std::string_view kGeoipPrefix = "geoip:";

bool IsAsciiAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Changes A to Z only, independent of locale, so the bytes of a UTF-8 name pass through unharmed.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A host name as the core compares it: labels of letters, digits, "-" and "_" (and any non-ASCII
// byte, for names written in their own script), separated by single dots, none empty.
bool IsHostName(std::string_view host) {
  // The limit counts bytes, not characters, so a name in a non-Latin script reaches 253 with fewer
  // letters.
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
  bool label_empty = true;
  // The loop variable must be unsigned: with a signed char the test for bytes from 0x80 up would
  // never hold.
  for (unsigned char c : host) {
    if (c == '.') {
      if (label_empty) return false;
      label_empty = true;
    } else if (IsAsciiAlnum(c) || c == '-' || c == '_' || c >= 0x80) {
      label_empty = false;
    } else {
      return false;
    }
  }
  return !label_empty;
}

// A category of the core's site or address database: letters, digits, "-", "_", "@", "!", ".".
bool IsCategory(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '@' || c == '!' || c == '.';
  });
}

bool HasSpace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return IsSpaceByte(c); });
}

// The reason std::regex gives for a pattern, or empty when it compiles.
std::string RegexProblem(const std::string& pattern) {
  try {
    // Constructing the regex is the whole check; the compiled object is dropped and only a thrown
    // regex_error counts as a refusal.
    std::regex compiled(pattern, std::regex::ECMAScript);
    (void)compiled;
    return {};
  } catch (const std::regex_error& e) {
    return e.what();
  }
}

// An application: a process name (no slash), an absolute path, or a folder ending in "/".
// Windows paths are written with forward slashes, which the core requires.
bool CanonicalApplication(std::string& value) {
  // Slashes are changed in the caller's string before any check, so a refused value is also
  // reported with forward slashes. "C:\Games\" becomes "C:/Games/" and passes as a folder.
  std::replace(value.begin(), value.end(), '\\', '/');
  if (value.empty()) return false;
  if (std::any_of(value.begin(), value.end(), [](unsigned char c) {
        return c < 0x20 || c == '"' || c == '<' || c == '>' || c == '|' || c == '?' || c == '*';
      })) {
    return false;
  }
  // Without a slash the value is a process name, where a colon is refused: "tool.exe" passes,
  // "C:tool.exe" does not. A relative path such as "bin/tool" has a slash and fails both absolute
  // tests below.
  if (value.find('/') == std::string::npos) return value.find(':') == std::string::npos;
  const bool posix_absolute = value.front() == '/';
  const bool drive_absolute = value.size() >= 3 && IsAsciiAlnum(static_cast<unsigned char>(value[0])) &&
                              value[1] == ':' && value[2] == '/';
  return posix_absolute || drive_absolute;
}

// The canonical match for the text after the action, or nullopt with error set.
std::optional<std::string> CanonicalMatch(std::string_view text, RuleError& error) {
  std::string value(text);
  auto fail = [&](RuleErrorCode code, std::string detail) -> std::optional<std::string> {
    error = RuleError{code, std::move(detail)};
    return std::nullopt;
  };
  // Applications come before the white space check because their names and paths may contain
  // spaces. Their letter case is kept.
  if (StartsWithNoCase(value, kAppPrefix)) {
    std::string app = Trim(value.substr(kAppPrefix.size()));
    if (app.empty()) return fail(RuleErrorCode::EmptyValue, std::string(kAppPrefix));
    if (!CanonicalApplication(app)) return fail(RuleErrorCode::BadApplication, app);
    return std::string(kAppPrefix) + app;
  }
  if (HasSpace(value)) return fail(RuleErrorCode::BadDomain, value);
  for (std::string_view prefix : kDomainPrefixes) {
    if (!StartsWithNoCase(value, prefix)) continue;
    std::string rest = value.substr(prefix.size());
    if (rest.empty()) return fail(RuleErrorCode::EmptyValue, std::string(prefix));
    // Must return before the lower-casing below, which would turn a class such as \D into \d and
    // reverse its meaning.
    if (prefix == "regexp:") {
      const std::string problem = RegexProblem(rest);
      if (!problem.empty()) return fail(RuleErrorCode::BadRegexp, problem);
      return std::string(prefix) + rest;  // case matters in a pattern
    }
    rest = AsciiLower(rest);
    if (prefix == "geosite:") {
      if (!IsCategory(rest)) return fail(RuleErrorCode::BadCategory, rest);
    } else if (prefix == "keyword:") {
      // Any piece of a name will do; only white space (already refused) cannot occur in one.
    } else if (!IsHostName(rest)) {
      return fail(RuleErrorCode::BadDomain, rest);
    }
    // The prefix comes from the table, not from the input, so "DOMAIN:Example.COM" is stored as
    // "domain:example.com".
    return std::string(prefix) + rest;
  }
  if (StartsWithNoCase(value, kGeoipPrefix)) {
    std::string rest = AsciiLower(value.substr(kGeoipPrefix.size()));
    if (rest.empty()) return fail(RuleErrorCode::EmptyValue, std::string(kGeoipPrefix));
    if (!IsCategory(rest)) return fail(RuleErrorCode::BadCategory, rest);
    return std::string(kGeoipPrefix) + rest;
  }
  // An address or a range: anything with a "/" or a ":", or made of digits and dots only.
  const bool address_like = value.find('/') != std::string::npos || value.find(':') != std::string::npos ||
                            std::all_of(value.begin(), value.end(), [](unsigned char c) { return (c >= '0' && c <= '9') || c == '.'; });
  // Known prefixes are already handled, so a colon left here means IPv6 or a mistake. "10.0.0" has
  // only digits and dots and is refused as a bad address instead of becoming a domain.
  if (address_like) {
    if (!ParseIpRange(value)) {
      // A pasted URL has both a colon and slashes and so lands here; the "://" test reports it as
      // a bad domain rather than a bad address.
      return fail(Contains(value, "://") ? RuleErrorCode::BadDomain : RuleErrorCode::BadAddress, value);
    }
    // Only letter case is unified: "2001:DB8::/32" becomes "2001:db8::/32", but a long and a
    // shortened spelling of one address remain different strings.
    return AsciiLower(value);
  }
  // A bare host name: the host and its subdomains.
  const std::string host = AsciiLower(value);
  if (!IsHostName(host)) return fail(RuleErrorCode::BadDomain, value);
  return "domain:" + host;
}

// Strict decimal number from 0 to max. The three-digit cap keeps the value at 999 or less, so the
// sum cannot overflow, and signs or spaces are refused.
std::optional<int> ParseSmallNumber(std::string_view text, int max) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // "0" is fine but "010" is not, since some address parsers read a leading zero as octal and
  // would see 8.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  if (value > max) return std::nullopt;
  return value;
}

std::optional<IpAddress> ParseIpv4(std::string_view text) {
  const std::vector<std::string> parts = Split(text, '.');
  if (parts.size() != 4) return std::nullopt;
  IpAddress out;
  out.v4 = true;
  out.bytes[10] = 0xff;
  out.bytes[11] = 0xff;
  for (size_t i = 0; i < 4; ++i) {
    const std::optional<int> byte = ParseSmallNumber(parts[i], 255);
    if (!byte) return std::nullopt;
    out.bytes[12 + i] = static_cast<unsigned char>(*byte);
  }
  return out;
}

// One to four hex digits in either case, so the result fits 16 bits. Leading zeros are allowed
// here, unlike in the decimal parser.
std::optional<int> HexGroup(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

std::optional<IpAddress> ParseIpv6(std::string_view text) {
  const size_t gap = text.find("::");
  // Searching from gap + 1 also catches overlapping pairs, so ":::" is refused along with
  // "1::2::3".
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
  auto groups_of = [](std::string_view part, std::vector<int>& groups, bool allow_v4_tail) -> bool {
    // An empty side is valid because "::" may stand at either end. Empty text without a gap still
    // fails, as it yields no groups instead of eight.
    if (part.empty()) return true;
    const std::vector<std::string> pieces = Split(part, ':');
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (allow_v4_tail && i + 1 == pieces.size() && pieces[i].find('.') != std::string::npos) {
        const std::optional<IpAddress> v4 = ParseIpv4(pieces[i]);
        if (!v4) return false;
        groups.push_back(v4->bytes[12] << 8 | v4->bytes[13]);
        groups.push_back(v4->bytes[14] << 8 | v4->bytes[15]);
        continue;
      }
      const std::optional<int> group = HexGroup(pieces[i]);
      if (!group) return false;
      groups.push_back(*group);
    }
    return true;
  };
  std::vector<int> head, tail;
  if (gap == std::string_view::npos) {
    if (!groups_of(text, head, true) || head.size() != 8) return std::nullopt;
  } else {
    if (!groups_of(text.substr(0, gap), head, false) || !groups_of(text.substr(gap + 2), tail, true)) return std::nullopt;
    // The gap must stand for at least one zero group, so at most seven may be written out.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  IpAddress out;
  std::vector<int> all = head;
  // Zeros fill the gap between the two sides. For "2001:db8::1" the head grows from 2 to 7 groups
  // and the tail adds the eighth; without a gap the head already has 8.
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  for (size_t i = 0; i < 8; ++i) {
    out.bytes[2 * i] = static_cast<unsigned char>(all[i] >> 8);
    out.bytes[2 * i + 1] = static_cast<unsigned char>(all[i] & 0xff);
  }
  return out;
}

}  // namespace

RuleKind KindOf(const UserRule& rule) {
  if (StartsWith(rule.match, kAppPrefix)) return RuleKind::Application;
  for (std::string_view prefix : kDomainPrefixes) {
    if (StartsWith(rule.match, prefix)) return RuleKind::Domain;
  }
  // Everything without an application or domain prefix counts as an address, including "geoip:".
  return RuleKind::Address;
}

bool IsApplicationRule(const UserRule& rule) { return KindOf(rule) == RuleKind::Application; }

// The result is a view into rule.match, valid only while the rule lives and its match is
// unchanged. It is empty for other kinds of rule.
std::string_view ApplicationOf(const UserRule& rule) {
  std::string_view match = rule.match;
  return StartsWith(match, kAppPrefix) ? match.substr(kAppPrefix.size()) : std::string_view();
}

std::optional<UserRule> ParseRuleLine(std::string_view line, RuleError& error) {
  // Clears what an earlier call may have left, so a successful read ends with code None.
  error = RuleError{};
  std::string text = Trim(line);
  UserRule rule;
  // Cuts the first word off text and trims the remainder, leaving spaces inside the rest alone.
  // With no space left, it takes everything and text becomes empty.
  auto next_word = [&text]() {
    const size_t end = std::find_if(text.begin(), text.end(), [](unsigned char c) { return IsSpaceByte(c); }) - text.begin();
    std::string word = text.substr(0, end);
    text = Trim(std::string_view(text).substr(end));
    return word;
  };
  std::string word = AsciiLower(next_word());
  if (word == "off") {
    rule.on = false;
    word = AsciiLower(next_word());
  }
  if (word != kRuleProxy && word != kRuleDirect && word != kRuleBlock) {
    // An empty word means a blank line or a lone "off", so something is missing rather than
    // unknown.
    error = RuleError{word.empty() ? RuleErrorCode::MissingMatch : RuleErrorCode::UnknownAction, word};
    return std::nullopt;
  }
  rule.action = word;
  if (text.empty()) {
    error = RuleError{RuleErrorCode::MissingMatch, word};
    return std::nullopt;
  }
  std::optional<std::string> match = CanonicalMatch(text, error);
  if (!match) return std::nullopt;
  rule.match = std::move(*match);
  return rule;
}

std::string FormatRule(const UserRule& rule) {
  return std::string(rule.on ? "" : "off ") + rule.action + " " + rule.match;
}

ParsedRules ParseRuleLines(std::string_view text) {
  ParsedRules out;
  const std::vector<std::string> lines = Split(text, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trim(lines[i]);
    if (line.empty() || line.front() == '#') continue;
    RuleError error;
    std::optional<UserRule> rule = ParseRuleLine(line, error);
    if (rule) {
      out.rules.push_back(std::move(*rule));
      // Skipped lines count too: a rule below one comment line gets number 2. Entry i here belongs
      // to entry i of rules.
      out.rule_lines.push_back(static_cast<int>(i + 1));
    } else {
      out.errors.push_back(LineError{static_cast<int>(i + 1), std::move(error)});
    }
  }
  // Checked only after the loop, so one pass reports every bad line before the good rules are
  // dropped.
  if (!out.errors.empty()) {
    out.rules.clear();
    out.rule_lines.clear();
  }
  return out;
}

std::string FormatRules(const std::vector<UserRule>& rules) {
  std::string out;
  for (const UserRule& rule : rules) out += FormatRule(rule) + "\n";
  return out;
}

bool MoveRule(std::vector<UserRule>& rules, size_t from, size_t to) {
  if (from >= rules.size() || to >= rules.size()) return false;
  UserRule moving = std::move(rules[from]);
  rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(from));
  // The target is the final position, after the removal. Moving 0 to 2 in A, B, C leaves B, C and
  // then inserts at the end, giving B, C, A.
  rules.insert(rules.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
  return true;
}

std::optional<IpAddress> ParseIp(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ParseIpv6(text);
  return ParseIpv4(text);
}

std::optional<IpRange> ParseIpRange(std::string_view text) {
  const size_t slash = text.find('/');
  std::optional<IpAddress> base = ParseIp(text.substr(0, slash));
  if (!base) return std::nullopt;
  IpRange range{*base, 128};
  if (slash != std::string_view::npos) {
    const std::optional<int> prefix = ParseSmallNumber(text.substr(slash + 1), base->v4 ? 32 : 128);
    if (!prefix) return std::nullopt;
    range.prefix = base->v4 ? *prefix + 96 : *prefix;
  }
  return range;
}

bool RangeContains(const IpRange& range, const IpAddress& address) {
  if (range.base.v4 != address.v4) return false;
  // Goes from the highest bit down: bit 9 is mask 0x40 in byte 1. An IPv6 prefix of 0 skips the
  // loop and matches every IPv6 address.
  for (int bit = 0; bit < range.prefix; ++bit) {
    const int byte = bit / 8;
    const int mask = 0x80 >> (bit % 8);
    if ((range.base.bytes[byte] & mask) != (address.bytes[byte] & mask)) return false;
  }
  return true;
}

Message RuleErrorMessage(const RuleError& e) {
  switch (e.code) {
    case RuleErrorCode::None: return {};
    case RuleErrorCode::MissingMatch: return Message(TextId::RuleErrMissingMatch);
    case RuleErrorCode::UnknownAction: return Message(TextId::RuleErrUnknownAction, e.detail);
    case RuleErrorCode::EmptyValue: return Message(TextId::RuleErrEmptyValue, e.detail);
    case RuleErrorCode::BadDomain: return Message(TextId::RuleErrBadDomain, e.detail);
    case RuleErrorCode::BadAddress: return Message(TextId::RuleErrBadAddress, e.detail);
    case RuleErrorCode::BadCategory: return Message(TextId::RuleErrBadCategory, e.detail);
    case RuleErrorCode::BadRegexp: return Message(TextId::RuleErrBadRegexp, e.detail);
    case RuleErrorCode::BadApplication: return Message(TextId::RuleErrBadApp, e.detail);
    case RuleErrorCode::CoreLacksApps: return Message(TextId::RuleErrCoreLacksApps, e.detail);
    case RuleErrorCode::CoreRefused: return Message(TextId::RuleErrCoreRefused, e.detail);
  }
  // Reached only by a value outside the listed codes; the switch has no default, which lets
  // compilers warn when a new code lacks a case.
  return {};
}

}  // namespace velmora
