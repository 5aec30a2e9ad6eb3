// The user's own routing rules: what one rule matches (a domain form, an address, an application)
// and what it does with the traffic, the one-line text form users paste and export, and the
// parser that reads many lines and names the line and the reason of each mistake.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"

namespace velmora {

// The stored values of UserRule::action, which are also the outbound tags the rule sends to.
inline constexpr const char kRuleProxy[] = "proxy";
inline constexpr const char kRuleDirect[] = "direct";
inline constexpr const char kRuleBlock[] = "block";

// The stored values of Settings::apps_mode: application rules are rules like any other
// ("direct", the initial value), or only the applications sent to the tunnel use it and
// everything else goes direct ("only").
inline constexpr const char kAppsModeDirect[] = "direct";
inline constexpr const char kAppsModeOnly[] = "only";

// One rule as servers.json stores it. `match` is canonical (as FormatRule writes it): a domain
// form of the core ("domain:", "full:", "keyword:", "regexp:", "geosite:"), an address (an IP, a
// CIDR, "geoip:"), or "app:" with a process name, an absolute path or a folder ending in "/".
struct UserRule {
  std::string action = kRuleDirect;
  std::string match;
  bool on = true;

  bool operator==(const UserRule&) const = default;
};

enum class RuleKind { Domain, Address, Application };

// What went wrong with one line; `detail` names the offending piece (a word, a value, the
// reason a regular expression does not compile). The interface picks the words.
enum class RuleErrorCode {
  None,
  MissingMatch,     // an action and nothing after it
  UnknownAction,    // detail: the first word
  EmptyValue,       // "domain:" with nothing after it; detail: the prefix
  BadDomain,        // detail: the value
  BadAddress,       // detail: the value
  BadCategory,      // detail: the category
  BadRegexp,        // detail: the reason
  BadApplication,   // detail: the value
  CoreLacksApps,    // detail: the core's reason (the rule itself is well formed)
  CoreRefused,      // detail: the core's reason
};

// What went wrong and the part of the line (or the core's words) it is about; the showing layer
// words it (RuleErrorMessage).
struct RuleError {
  RuleErrorCode code = RuleErrorCode::None;
  Message detail;
};

// The sentence for a refusal in the catalogue's words ("\"10.0.0.0/40\" is not an IP address or
// range"); empty for None.
Message RuleErrorMessage(const RuleError& error);

// The kind of a canonical match.
RuleKind KindOf(const UserRule& rule);
bool IsApplicationRule(const UserRule& rule);

// The value an application rule hands the core: the part after "app:".
std::string_view ApplicationOf(const UserRule& rule);

// Reads one rule in the text form "[off] ACTION MATCH": ACTION is proxy, direct or block; MATCH
// is a domain form, an address, or app:NAME|PATH (the rest of the line, spaces allowed). A bare
// host name means "domain:" (the host and its subdomains); backslashes of a Windows path become
// forward slashes; domains and categories are lower-cased. nullopt with the reason otherwise.
std::optional<UserRule> ParseRuleLine(std::string_view line, RuleError& error);

// The text form of one rule; ParseRuleLine reads it back to the same rule.
std::string FormatRule(const UserRule& rule);

// Lines of pasted text: blank lines and lines starting with "#" are skipped. Either every rule
// read (errors empty) or none (rules empty) with one error per bad line, numbered from 1.
struct LineError {
  int line = 0;
  RuleError error;
};
struct ParsedRules {
  std::vector<UserRule> rules;
  std::vector<int> rule_lines;  // the line (from 1) each rule was read from
  std::vector<LineError> errors;
};
ParsedRules ParseRuleLines(std::string_view text);

// The whole list in the text form, one rule a line, each line ending in "\n".
std::string FormatRules(const std::vector<UserRule>& rules);

// Moves the rule at `from` to position `to` (both 0-based), the others keeping their order.
// False and no change when either is out of range.
bool MoveRule(std::vector<UserRule>& rules, size_t from, size_t to);

// Address helpers shared by the parser, the matcher and the proxy exceptions. An IPv4 or IPv6
// literal as 16 bytes (IPv4 mapped into ::ffff:0:0/96) and whether it was IPv4.
struct IpAddress {
  unsigned char bytes[16] = {};
  bool v4 = false;
};
std::optional<IpAddress> ParseIp(std::string_view text);
// "ADDRESS" or "ADDRESS/PREFIX" (prefix within the family's width); prefix is the full width
// for a single address, counted in the 128-bit form (IPv4 prefixes + 96).
struct IpRange {
  IpAddress base;
  int prefix = 128;
};
std::optional<IpRange> ParseIpRange(std::string_view text);
bool RangeContains(const IpRange& range, const IpAddress& address);

}  // namespace velmora
