// The document's routing rules in order, and the first of them that takes a destination.
#include "keys/routing_rules.h"

#include <array>
#include <optional>
#include <regex>

#include "base/text.h"
#include "keys/config_builder.h"

namespace velmora {
namespace {

// The address ranges of geoip:private as the core's database holds them: this host, private
// networks, shared and link-local space, and the reserved blocks.
constexpr std::array<const char*, 13> kPrivateRanges = {
    "0.0.0.0/8",     "10.0.0.0/8",  "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16",
    "224.0.0.0/4",   "240.0.0.0/4", "::1/128",       "::/128",      "fc00::/7",       "fe80::/10"};

RoutingRule Make(RuleSource source, const char* field, std::vector<std::string> values, const char* outbound) {
  return RoutingRule{source, 0, field, std::move(values), outbound};
}

// Picks out entries that need the core's geosite or geoip databases. geoip:private is excepted
// because its ranges stand in kPrivateRanges and can be tested here.
bool IsUncheckedCategory(std::string_view entry) {
  return StartsWith(entry, "geosite:") || (StartsWith(entry, "geoip:") && entry != "geoip:private");
}

bool DomainMatches(std::string_view entry, const std::string& host) {
  if (StartsWith(entry, "domain:")) {
    const std::string_view domain = entry.substr(7);
    return host == domain ||
           (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
            host[host.size() - domain.size() - 1] == '.');
  }
  if (StartsWith(entry, "full:")) return host == entry.substr(5);
  if (StartsWith(entry, "keyword:")) return Contains(host, entry.substr(8));
  if (StartsWith(entry, "regexp:")) {
    try {
      // The search is unanchored, so a pattern must carry its own ^ or $. One that std::regex
      // rejects counts as no match instead of throwing to the caller.
      return std::regex_search(host, std::regex(std::string(entry.substr(7)), std::regex::ECMAScript));
    } catch (const std::regex_error&) {
      return false;
    }
  }
  return false;
}

bool AddressMatches(std::string_view entry, const IpAddress& address) {
  if (entry == "geoip:private") {
    for (const char* range : kPrivateRanges) {
      // The parsed range is dereferenced unchecked, so each string in kPrivateRanges must be one
      // that ParseIpRange accepts.
      if (RangeContains(*ParseIpRange(range), address)) return true;
    }
    return false;
  }
  const std::optional<IpRange> range = ParseIpRange(entry);
  return range && RangeContains(*range, address);
}

}  // namespace

// Order decides the outcome: user rules come first so that they override the ad list and the
// preset. A route without a branch below, such as "global", adds nothing and leaves unmatched
// traffic to the first outbound.
std::vector<RoutingRule> RoutingRules(const Settings& s, bool apps_supported) {
  std::vector<RoutingRule> rules;
  bool any_app = false;
  for (size_t i = 0; i < s.rules.size(); ++i) {
    const UserRule& rule = s.rules[i];
    if (!rule.on) continue;
    // The index is the place in the settings, not in the result: with rule 0 off and rule 1 on,
    // the first rule returned carries index 1.
    RoutingRule out{RuleSource::User, i, "", {}, rule.action};
    switch (KindOf(rule)) {
      case RuleKind::Domain: out.field = "domain"; out.values = {rule.match}; break;
      case RuleKind::Address: out.field = "ip"; out.values = {rule.match}; break;
      case RuleKind::Application:
        // A core without process matching would refuse the whole document: the rule waits.
        if (!apps_supported) continue;
        // Set only when an application rule is really kept, so the "only" mode with none in force
        // falls back to the preset instead of sending everything direct.
        any_app = true;
        out.field = "process";
        out.values = {std::string(ApplicationOf(rule))};
        break;
    }
    rules.push_back(std::move(out));
  }
  if (s.adblock) rules.push_back(Make(RuleSource::Ads, "domain", {kAdBlockDomains.begin(), kAdBlockDomains.end()}, "block"));
  if (any_app && s.apps_mode == kAppsModeOnly) {
    // Only the listed applications use the tunnel: the preset has nothing left to choose, and
    // whatever no rule above took goes direct.
    rules.push_back(Make(RuleSource::OnlyApps, "network", {"tcp,udp"}, "direct"));
  } else if (s.route == "only_blocked") {
    rules.push_back(Make(RuleSource::Preset, "domain",
                         {"geosite:youtube", "geosite:discord", "geosite:openai", "geosite:google", "geosite:twitter",
                          "geosite:instagram", "geosite:facebook", "geosite:telegram", "geosite:netflix"},
                         "proxy"));
    // These two ranges cover all of IPv4 and IPv6, so this rule has to stay behind the proxied
    // categories.
    rules.push_back(Make(RuleSource::Preset, "ip", {"0.0.0.0/0", "::/0"}, "direct"));
  } else if (s.route == "mixed" || s.route == "bypass") {
    rules.push_back(Make(RuleSource::Preset, "ip", {"geoip:private", "geoip:ru"}, "direct"));
    rules.push_back(Make(RuleSource::Preset, "domain",
                         {"geosite:category-ru", "regexp:.*\\.ru$", "regexp:.*\\.su$", "regexp:.*\\.рф$"}, "direct"));
  }
  return rules;
}

bool EntryMatches(std::string_view entry, std::string_view target) {
  if (const std::optional<IpAddress> address = ParseIp(target)) return AddressMatches(entry, *address);
  return DomainMatches(entry, ToLower(target));
}

RuleVerdict WhichRuleCatches(const Settings& settings, std::string_view target_text, bool apps_supported) {
  RuleVerdict verdict;
  const std::string target = Trim(target_text);
  const bool is_address = ParseIp(target).has_value();
  for (const RoutingRule& rule : RoutingRules(settings, apps_supported)) {
    // A network rule takes names and addresses alike, so its values are not examined and the
    // verdict's entry stays empty.
    if (rule.field == "network") {
      verdict.source = rule.source;
      verdict.action = rule.outbound;
      return verdict;
    }
    // Domain rules see only names, address rules only addresses; processes are not destinations.
    if ((rule.field == "domain" && is_address) || (rule.field == "ip" && !is_address) || rule.field == "process") continue;
    for (const std::string& entry : rule.values) {
      if (IsUncheckedCategory(entry)) {
        verdict.unchecked.push_back(entry);
      } else if (EntryMatches(entry, target)) {
        verdict.source = rule.source;
        verdict.index = rule.index;
        verdict.action = rule.outbound;
        verdict.entry = entry;
        return verdict;
      }
    }
  }
  verdict.source = RuleSource::Default;
  verdict.action = kRuleProxy;
  return verdict;
}

}  // namespace velmora
