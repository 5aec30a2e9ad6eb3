// The routing rules of the connection document in the core's order (the user's, the ad rule, the
// preset's), and "which rule catches this?": the first of them that takes one host name or
// address, the way the core decides. The builder, the command line and the rules card share it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "keys/settings.h"

namespace velmora {

enum class RuleSource {
  User,     // one of the user's rules (index)
  Ads,      // the ad-blocking rule
  Preset,   // a rule of the routing preset (Settings::route)
  Default,  // no rule: the first outbound (the tunnel)
  OnlyApps, // no rule: only the listed applications use the tunnel, the rest goes direct
};

// One rule of the document: the core matches `field` ("domain", "ip", "process" or "network")
// against any of `values` and sends what matches to `outbound`.
struct RoutingRule {
  RuleSource source = RuleSource::User;
  size_t index = 0;  // the user rule's position when source is User
  std::string field;
  std::vector<std::string> values;
  std::string outbound;
};

// Every rule of the document for these settings, in order. Switched-off user rules are left out,
// and application rules too unless the core takes them (`apps_supported`). With the "only"
// applications mode and at least one application rule, the preset is left out and a last rule
// sends everything else direct.
std::vector<RoutingRule> RoutingRules(const Settings& settings, bool apps_supported);

struct RuleVerdict {
  RuleSource source = RuleSource::Default;
  size_t index = 0;     // the user rule's position (0-based) when source is User
  std::string action;   // the outbound it goes to: proxy, direct or block
  std::string entry;    // the entry of the rule that matched ("domain:bank.ru", "geoip:private")
  // Categories of the core's databases met before the verdict that are not looked up here
  // (all but geoip:private): the core may let one of them take the destination first.
  std::vector<std::string> unchecked;
};

// The verdict for `target`: a host name (domain forms match it; address rules would need the core
// to resolve it first and are passed over) or an IP address (only address rules match it).
// Application rules never match a bare destination. `apps_supported` tells whether the core in
// use takes application rules (they and the "only" mode count only then), as the builder does.
RuleVerdict WhichRuleCatches(const Settings& settings, std::string_view target, bool apps_supported);

// Whether one entry of a rule ("domain:", "full:", "keyword:", "regexp:", an IP or range, or
// "geoip:private") takes the target; false for entries of other kinds.
bool EntryMatches(std::string_view entry, std::string_view target);

}  // namespace velmora
