// The user's routing rules: the one-line text form (read, refused with a reason, written back),
// pasted lists (all or nothing, numbered errors), their place in the connection document, the
// proxy exceptions they add, and "which rule catches this?".
#include "keys/user_rules.h"

#include <gtest/gtest.h>

#include "connection/system_proxy.h"
#include "keys/config_builder.h"
#include "keys/core_diagnostics.h"
#include "keys/routing_rules.h"

namespace velmora {
namespace {

// Sets the process-matching answer for one test and puts the old one back.
class ProcessSupport {
 public:
  // The initialiser list reads the current answer into saved_ before the body overwrites it. The
  // answer is global state, so reading it in the other order would save the test's own value and
  // restore nothing. A reason text goes with No, while Yes and Unknown carry an empty one.
  explicit ProcessSupport(CoreAnswer answer) : saved_(CoreProcessRuleSupport()) {
    SetCoreProcessRuleSupport({answer, answer == CoreAnswer::No ? "this rule has no effective fields" : ""});
  }
  // Restoring in the destructor also covers a test that an ASSERT leaves early, so one failure
  // cannot change what later tests see.
  ~ProcessSupport() { SetCoreProcessRuleSupport(saved_); }

 private:
  ProcessRuleSupport saved_;
};

// Builds the rule exactly as given, with no parsing or canonicalising. That lets the settings test
// hold rules the parser would never return, and it also means a typo here is not caught.
UserRule R(const char* action, const char* match, bool on = true) { return UserRule{action, match, on}; }

// Checks reading in two passes: the line must give the expected rule and kind, then the written
// form of that rule must read back equal. The second pass catches a formatter that drops the off
// switch or writes a match the parser takes differently.
TEST(RuleLine, ReadsEveryKindIntoItsCanonicalForm) {
  struct Case {
    const char* line;
    UserRule rule;
    RuleKind kind;
  };
  // Actions, domain names, categories and IPv6 digits come out lower-cased, and extra blanks are
  // dropped. Patterns and application paths keep their case, and a path keeps its inner spaces
  // while its backslashes turn into slashes. A match with no prefix is told apart by its shape:
  // digits and dots give an address, a name gives a domain rule.
  const Case cases[] = {
      {"direct domain:bank.ru", R("direct", "domain:bank.ru"), RuleKind::Domain},
      {"  DIRECT   Domain:Bank.RU  ", R("direct", "domain:bank.ru"), RuleKind::Domain},
      {"direct bank.ru", R("direct", "domain:bank.ru"), RuleKind::Domain},  // a bare name: host and subdomains
      {"proxy full:chat.example.com", R("proxy", "full:chat.example.com"), RuleKind::Domain},
      {"block keyword:tracker", R("block", "keyword:tracker"), RuleKind::Domain},
      {"proxy regexp:^api\\.[a-z]+\\.com$", R("proxy", "regexp:^api\\.[a-z]+\\.com$"), RuleKind::Domain},
      {"proxy regexp:Upper", R("proxy", "regexp:Upper"), RuleKind::Domain},  // a pattern keeps its case
      {"proxy geosite:YouTube", R("proxy", "geosite:youtube"), RuleKind::Domain},
      {"direct 192.168.1.10", R("direct", "192.168.1.10"), RuleKind::Address},
      {"direct 10.0.0.0/8", R("direct", "10.0.0.0/8"), RuleKind::Address},
      {"direct 2001:DB8::/32", R("direct", "2001:db8::/32"), RuleKind::Address},
      {"direct ::ffff:1.2.3.4", R("direct", "::ffff:1.2.3.4"), RuleKind::Address},
      {"direct geoip:ru", R("direct", "geoip:ru"), RuleKind::Address},
      {"proxy geoip:!ru", R("proxy", "geoip:!ru"), RuleKind::Address},
      {"off block domain:ads.example", R("block", "domain:ads.example", false), RuleKind::Domain},
      {"direct app:steam", R("direct", "app:steam"), RuleKind::Application},
      {"proxy app:C:\\Program Files\\Mozilla Firefox\\firefox.exe",
       R("proxy", "app:C:/Program Files/Mozilla Firefox/firefox.exe"), RuleKind::Application},
      {"direct app:/opt/games/", R("direct", "app:/opt/games/"), RuleKind::Application},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that a failure message cannot show the reason left by an earlier
    // row.
    RuleError error;
    const std::optional<UserRule> rule = ParseRuleLine(c.line, error);
    // Has to be an ASSERT, because the optional is dereferenced right below.
    ASSERT_TRUE(rule) << c.line << " -> " << static_cast<int>(error.code) << " " << error.detail.En();
    EXPECT_EQ(*rule, c.rule) << c.line;
    // The kind is worked out from the rule's match text and is not stored in the rule, so it
    // cannot disagree with it.
    EXPECT_EQ(KindOf(*rule), c.kind) << c.line;
    // The written form reads back to the same rule.
    const std::optional<UserRule> again = ParseRuleLine(FormatRule(*rule), error);
    ASSERT_TRUE(again) << FormatRule(*rule);
    EXPECT_EQ(*again, *rule);
  }
}

TEST(RuleLine, RefusesWithTheReasonAndTheOffendingPiece) {
  struct Case {
    const char* line;
    RuleErrorCode code;
    // An empty string demands an empty detail. Null means the exact wording is left open and the
    // detail just has to be non-empty, which the unclosed pattern uses.
    const char* detail;
  };
  // The detail is the piece to show the user, and its extent depends on the error. An empty value
  // reports its prefix, a bad name reports the value alone, and a match with a blank inside
  // reports the whole match. A lone "off" gives an empty detail because that word is consumed as
  // the switch, while a lone "direct" is echoed. The address rows break one limit each: an octet
  // above 255, a prefix above 32 bits, nine groups, and two "::" in one address.
  const Case cases[] = {
      {"", RuleErrorCode::MissingMatch, ""},
      {"direct", RuleErrorCode::MissingMatch, "direct"},
      {"off", RuleErrorCode::MissingMatch, ""},
      {"tunnel domain:x.com", RuleErrorCode::UnknownAction, "tunnel"},
      {"direct domain:", RuleErrorCode::EmptyValue, "domain:"},
      {"direct domain:bad..name", RuleErrorCode::BadDomain, "bad..name"},
      {"direct domain:.ru", RuleErrorCode::BadDomain, ".ru"},
      {"direct full:a b", RuleErrorCode::BadDomain, "full:a b"},
      {"direct https://bank.ru", RuleErrorCode::BadDomain, "https://bank.ru"},
      {"direct 300.1.1.1", RuleErrorCode::BadAddress, "300.1.1.1"},
      {"direct 10.0.0.0/33", RuleErrorCode::BadAddress, "10.0.0.0/33"},
      {"direct 1:2:3:4:5:6:7:8:9", RuleErrorCode::BadAddress, "1:2:3:4:5:6:7:8:9"},
      {"direct 1::2::3", RuleErrorCode::BadAddress, "1::2::3"},
      {"direct geoip:", RuleErrorCode::EmptyValue, "geoip:"},
      {"direct geosite:a/b", RuleErrorCode::BadCategory, "a/b"},
      {"direct regexp:(unclosed", RuleErrorCode::BadRegexp, nullptr},
      {"direct app:", RuleErrorCode::EmptyValue, "app:"},
      {"direct app:relative/path.exe", RuleErrorCode::BadApplication, "relative/path.exe"},
      {"direct app:fire*fox", RuleErrorCode::BadApplication, "fire*fox"},
  };
  for (const Case& c : cases) {
    RuleError error;
    EXPECT_FALSE(ParseRuleLine(c.line, error)) << c.line;
    EXPECT_EQ(error.code, c.code) << c.line;
    if (c.detail) {
      EXPECT_EQ(error.detail.En(), c.detail) << c.line;
    } else {
      EXPECT_FALSE(error.detail.empty()) << c.line;
    }
  }
}

// Parses one good and one bad paste. The line numbers must count the skipped lines too, since the
// user looks for them in the pasted text.
TEST(RuleLines, APasteIsTakenWholeOrNotAtAllWithEachBadLineNumbered) {
  const ParsedRules good = ParseRuleLines("# mine\r\ndirect domain:bank.ru\n\n  \nblock full:ads.example\noff proxy 1.2.3.4\n");
  EXPECT_TRUE(good.errors.empty());
  EXPECT_EQ(good.rules, (std::vector<UserRule>{R("direct", "domain:bank.ru"), R("block", "full:ads.example"),
                                               R("proxy", "1.2.3.4", false)}));
  // Runs parallel to rules: entry i is the source line of rule i, which lets a later complaint
  // about a rule point back into the paste.
  EXPECT_EQ(good.rule_lines, (std::vector<int>{2, 5, 6}));
  // Writing back loses the comment and the blank lines, keeps "off", and ends the last rule with a
  // newline as well.
  EXPECT_EQ(FormatRules(good.rules), "direct domain:bank.ru\nblock full:ads.example\noff proxy 1.2.3.4\n");

  const ParsedRules bad = ParseRuleLines("direct domain:bank.ru\nsend bank.ru\n# note\ndirect 10.0.0.0/99\nblock full:ok.example");
  EXPECT_TRUE(bad.rules.empty());
  // Stops here on a wrong count, because the checks below index the two entries.
  ASSERT_EQ(bad.errors.size(), 2u);
  EXPECT_EQ(bad.errors[0].line, 2);
  EXPECT_EQ(bad.errors[0].error.code, RuleErrorCode::UnknownAction);
  EXPECT_EQ(bad.errors[1].line, 4);
  EXPECT_EQ(bad.errors[1].error.code, RuleErrorCode::BadAddress);
}

// Stored rules are filtered, not repaired: a rule that differs from its canonical form is dropped
// and never rewritten.
TEST(RuleList, SettingsKeepOnlyRulesInTheirCanonicalForm) {
  Settings s;
  // The first and last rules survive, the last one although it is switched off. The bare name
  // would be fine as a typed line but is not canonical here. The others fall to an unknown action,
  // upper-case letters and a relative path.
  s.rules = {R("direct", "domain:bank.ru"), R("direct", "bank.ru"), R("send", "domain:x.example"),
             R("block", "Domain:Upper.example"), R("proxy", "app:relative/x"), R("block", "10.0.0.0/8", false)};
  EXPECT_EQ(WithAllowedValues(s).rules, (std::vector<UserRule>{R("direct", "domain:bank.ru"), R("block", "10.0.0.0/8", false)}));
}

// The arguments are the source index and the index the rule has afterwards. From a, b, c, moving 2
// to 0 gives c, a, b, and moving 0 to 2 gives a, b, c again.
TEST(RuleList, MovesKeepTheOthersInOrder) {
  std::vector<UserRule> rules = {R("direct", "a.example"), R("direct", "b.example"), R("direct", "c.example")};
  EXPECT_TRUE(MoveRule(rules, 2, 0));
  EXPECT_EQ(rules[0].match, "c.example");
  EXPECT_EQ(rules[1].match, "a.example");
  EXPECT_TRUE(MoveRule(rules, 0, 2));
  EXPECT_EQ(rules[2].match, "c.example");
  // Both indexes must be below the size, here 3. There is no "one past the end" target, so moving
  // to the last place takes size minus one.
  EXPECT_FALSE(MoveRule(rules, 3, 0));
  EXPECT_FALSE(MoveRule(rules, 0, 3));
}

TEST(IpRanges, ContainAddressesOfTheirOwnFamilyOnly) {
  struct Case {
    const char* range;
    const char* address;
    bool inside;
  };
  // A /12 fixes the top four bits of the second octet, so from 172.16 it reaches 172.31 and stops
  // before 172.32. In the same way fe80::/10 reaches febf. An address without a prefix matches
  // just itself. A /0 takes its whole family and nothing of the other one, and an IPv4 address is
  // not mapped into the ::ffff range.
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},     {"10.0.0.0/8", "11.0.0.1", false},
      {"172.16.0.0/12", "172.31.9.9", true},  {"172.16.0.0/12", "172.32.0.1", false},
      {"1.2.3.4", "1.2.3.4", true},           {"1.2.3.4", "1.2.3.5", false},
      {"0.0.0.0/0", "8.8.8.8", true},         {"0.0.0.0/0", "::1", false},
      {"::/0", "2001:db8::1", true},          {"::/0", "8.8.8.8", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true}, {"2001:db8::/32", "2001:db9::1", false},
      {"fe80::/10", "febf::1", true},         {"::ffff:0:0/96", "1.2.3.4", false},
  };
  for (const Case& c : cases) {
    const std::optional<IpRange> range = ParseIpRange(c.range);
    const std::optional<IpAddress> address = ParseIp(c.address);
    // Checks that both texts parsed before they are dereferenced, so a typo in the table is
    // reported as such.
    ASSERT_TRUE(range && address) << c.range << " " << c.address;
    EXPECT_EQ(RangeContains(*range, *address), c.inside) << c.range << " " << c.address;
  }
}

// --- the connection document ---

ParsedNode Node() {
  // One fixed node shared by the document tests. Its tag, "proxy", is the name that proxy rules
  // use as their outboundTag.
  ParsedNode n;
  n.name = "Node";
  n.protocol = "vless";
  n.outbound = Json::parse(R"({"protocol":"vless","tag":"proxy","settings":{"vnext":[{"address":"vpn.example.com",
    "port":443,"users":[{"id":"11111111-2222-3333-4444-555555555555","encryption":"none"}]}]}})");
  return n;
}

// Builds the entire document and takes out its rule array, so these tests see the final order
// after user, ad and preset rules are merged. The array is returned by value because the document
// is a temporary.
Json RoutingRulesOf(const Settings& s) { return BuildCoreConfig(Node(), s, InboundPorts{10808, 10809})["routing"]["rules"]; }

TEST(RulesInDocument, EachKindAndActionBecomesOneRuleObject) {
  // Without a Yes the application rows would yield no rule object and their comparison would fail.
  ProcessSupport apps(CoreAnswer::Yes);
  struct Case {
    UserRule rule;
    const char* golden;
  };
  const Case cases[] = {
      {R("direct", "domain:bank.ru"), R"({"type":"field","domain":["domain:bank.ru"],"outboundTag":"direct"})"},
      {R("proxy", "full:chat.example.com"), R"({"type":"field","domain":["full:chat.example.com"],"outboundTag":"proxy"})"},
      {R("block", "keyword:tracker"), R"({"type":"field","domain":["keyword:tracker"],"outboundTag":"block"})"},
      {R("proxy", "regexp:^api\\."), R"({"type":"field","domain":["regexp:^api\\."],"outboundTag":"proxy"})"},
      {R("proxy", "geosite:youtube"), R"({"type":"field","domain":["geosite:youtube"],"outboundTag":"proxy"})"},
      {R("direct", "10.0.0.0/8"), R"({"type":"field","ip":["10.0.0.0/8"],"outboundTag":"direct"})"},
      {R("block", "2001:db8::1"), R"({"type":"field","ip":["2001:db8::1"],"outboundTag":"block"})"},
      {R("direct", "geoip:ru"), R"({"type":"field","ip":["geoip:ru"],"outboundTag":"direct"})"},
      {R("direct", "app:steam"), R"({"type":"field","process":["steam"],"outboundTag":"direct"})"},
      {R("proxy", "app:C:/Program Files/Mozilla Firefox/firefox.exe"),
       R"({"type":"field","process":["C:/Program Files/Mozilla Firefox/firefox.exe"],"outboundTag":"proxy"})"},
  };
  for (const Case& c : cases) {
    Settings s;
    // The global route with ad blocking off adds no rules of its own, so the array can be compared
    // whole. An extra or split rule object would fail too.
    s.route = "global";
    s.adblock = false;
    s.rules = {c.rule};
    EXPECT_EQ(RoutingRulesOf(s), Json::array({Json::parse(c.golden)})) << c.golden;
  }
}

// Order matters because the core applies the first rule that matches: the user's choice has to
// stand before the ad and preset rules to override them.
TEST(RulesInDocument, UserRulesComeFirstInTheirOrderThenAdsThenPreset) {
  ProcessSupport apps(CoreAnswer::Yes);
  Settings s;  // mixed, adblock on
  // Four rules but three objects, since the second is switched off and leaves no gap. That puts
  // the user's rules at 0 to 2, the ad rule at 3 and the two preset rules at 4 and 5, six in
  // total.
  s.rules = {R("proxy", "domain:lenta.ru"), R("block", "domain:skipped.example", false), R("direct", "app:steam"),
             R("direct", "1.2.3.0/24")};
  const Json rules = RoutingRulesOf(s);
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_EQ(rules[0]["domain"], Json::array({"domain:lenta.ru"}));
  EXPECT_EQ(rules[1]["process"], Json::array({"steam"}));
  EXPECT_EQ(rules[2]["ip"], Json::array({"1.2.3.0/24"}));
  EXPECT_EQ(rules[3]["domain"][0], "geosite:category-ads-all");  // the ad rule
  EXPECT_EQ(rules[3]["outboundTag"], "block");
  EXPECT_EQ(rules[4]["ip"], Json::array({"geoip:private", "geoip:ru"}));
  EXPECT_EQ(rules[5]["domain"][0], "geosite:category-ru");
}

TEST(RulesInDocument, NoRulesOrOnlyRulesThatCannotApplyLeaveTheDocumentAsItWas) {
  // Unknown counts the same as No: application rules are written just after a definite Yes. With
  // three routes and two ad settings this gives twelve combinations.
  for (CoreAnswer answer : {CoreAnswer::Unknown, CoreAnswer::No}) {
    ProcessSupport apps(answer);
    for (const char* route : {"mixed", "only_blocked", "global"}) {
      for (bool adblock : {true, false}) {
        Settings plain;
        plain.route = route;
        plain.adblock = adblock;
        // Copied after route and adblock are set, so the two settings differ in nothing but the
        // rules and the application mode.
        Settings with = plain;
        // Switched off, or application rules on a core that has not said it matches processes.
        with.rules = {R("direct", "domain:bank.ru", false), R("proxy", "app:firefox"), R("direct", "app:/opt/", true)};
        // The mode must be ignored as well. Its catch-all sends the rest direct, and with no
        // working application rule that would take all remaining traffic out of the tunnel.
        with.apps_mode = kAppsModeOnly;
        const InboundPorts ports{10808, 10809};
        EXPECT_EQ(BuildCoreConfig(Node(), with, ports).dump(2), BuildCoreConfig(Node(), plain, ports).dump(2))
            << route << " adblock " << adblock;
      }
    }
  }
}

TEST(RulesInDocument, OnlyListedApplicationsUseTheTunnelInTheOnlyMode) {
  ProcessSupport apps(CoreAnswer::Yes);
  Settings s;
  // This route normally brings preset rules that send some traffic to the tunnel, so it shows that
  // the mode removes them.
  s.route = "only_blocked";
  s.apps_mode = kAppsModeOnly;
  s.rules = {R("direct", "domain:bank.ru"), R("proxy", "app:firefox")};
  const Json rules = RoutingRulesOf(s);
  // Two user rules, the ad rule and the closing catch-all.
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[1]["process"], Json::array({"firefox"}));
  EXPECT_EQ(rules[2]["outboundTag"], "block");  // ads still blocked for everyone
  // No preset rule is left to send anything else to the tunnel; the rest goes direct.
  EXPECT_EQ(rules[3], Json::parse(R"({"type":"field","network":"tcp,udp","outboundTag":"direct"})"));
}

// The system's exception list knows names, wildcards and addresses, so a rule it cannot express is
// left out and not approximated.
TEST(ProxyExceptions, GainTheDirectRulesTheListCanExpress) {
  Settings s;
  s.route = "global";
  // A domain rule gives two entries, the name and its subdomains, while a full rule gives one. The
  // /16 ends on an octet boundary and becomes 10.20.*, but the /12 does not, and a wildcard would
  // cover too much or too little. Keyword, category and application rules have no equivalent.
  // Proxy rules and switched-off rules add nothing.
  s.rules = {R("direct", "domain:bank.ru"), R("direct", "full:gosuslugi.ru"), R("direct", "192.168.5.7"),
             R("direct", "10.20.0.0/16"),   R("direct", "10.0.0.0/12"),      R("direct", "keyword:bank"),
             R("direct", "geoip:ru"),       R("direct", "app:steam"),        R("proxy", "domain:x.example"),
             R("direct", "domain:off.example", false), R("direct", "2001:db8::1")};
  // The additions follow the route's own list in rule order, joined by semicolons.
  EXPECT_EQ(BuildBypassList(s),
            BuildBypassList("global") + ";bank.ru;*.bank.ru;gosuslugi.ru;192.168.5.7;10.20.*;2001:db8::1");
  // With no rules both overloads must agree, with no stray separator at the end.
  s.rules.clear();
  s.route = "mixed";
  EXPECT_EQ(BuildBypassList(s), BuildBypassList("mixed"));
}

// --- which rule catches this ---

TEST(WhichRule, NamesTheFirstRuleTheCoreWouldApply) {
  Settings s;  // mixed, adblock on
  // The keyword rule at index 2 is off but still holds its place, so the pattern after it is
  // reported as 3. The index therefore refers to the list as the user sees it.
  s.rules = {R("block", "full:ads.bank.ru"), R("direct", "domain:bank.ru"), R("proxy", "keyword:lenta", false),
             R("proxy", "regexp:^mail\\."), R("direct", "203.0.113.0/24"), R("proxy", "app:firefox")};
  struct Case {
    const char* target;
    RuleSource source;
    // Compared for user rules alone; the zeros in the other rows are fillers.
    size_t index;
    const char* action;
    const char* entry;
  };
  const Case cases[] = {
      {"ads.bank.ru", RuleSource::User, 0, "block", "full:ads.bank.ru"},     // before the broader rule
      {"online.BANK.ru", RuleSource::User, 1, "direct", "domain:bank.ru"},   // names compare lower-cased
      {"bank.ru", RuleSource::User, 1, "direct", "domain:bank.ru"},
      {"notbank.ru", RuleSource::Preset, 0, "direct", "regexp:.*\\.ru$"},   // not a subdomain: the preset's
      {"lenta.com", RuleSource::Default, 0, "proxy", ""},                   // the rule is switched off
      {"mail.example.com", RuleSource::User, 3, "proxy", "regexp:^mail\\."},
      {"203.0.113.9", RuleSource::User, 4, "direct", "203.0.113.0/24"},
      {"192.168.1.1", RuleSource::Preset, 0, "direct", "geoip:private"},
      {"doubleclick.net", RuleSource::Ads, 0, "block", "domain:doubleclick.net"},
      {"8.8.8.8", RuleSource::Default, 0, "proxy", ""},
  };
  for (const Case& c : cases) {
    // The last argument says whether the core matches applications. The application rule still
    // catches none of these targets, because a host or address does not tell which program is
    // asking.
    const RuleVerdict v = WhichRuleCatches(s, c.target, true);
    EXPECT_EQ(v.source, c.source) << c.target;
    if (c.source == RuleSource::User) {
      EXPECT_EQ(v.index, c.index) << c.target;
    }
    EXPECT_EQ(v.action, c.action) << c.target;
    EXPECT_EQ(v.entry, c.entry) << c.target;
  }
  // The categories met on the way are named, since only the core can look them up.
  EXPECT_EQ(WhichRuleCatches(s, "8.8.8.8", true).unchecked, (std::vector<std::string>{"geoip:ru"}));
}

// The answer has to agree with the document that would be built, including the case where the mode
// is dropped because the core cannot match applications.
TEST(WhichRule, TheOnlyModeSendsTheRestDirectOnlyWhenTheCoreMatchesApplications) {
  Settings s;
  s.route = "global";
  s.adblock = false;
  s.apps_mode = kAppsModeOnly;
  s.rules = {R("proxy", "app:firefox")};
  // The listed application cannot be tested from a host name, so the verdict is the mode's
  // catch-all: direct, although the global route alone would say proxy.
  EXPECT_EQ(WhichRuleCatches(s, "example.com", true).source, RuleSource::OnlyApps);
  EXPECT_EQ(WhichRuleCatches(s, "example.com", true).action, "direct");
  // With no application matching the same settings fall back to the route's default.
  EXPECT_EQ(WhichRuleCatches(s, "example.com", false).source, RuleSource::Default);
  EXPECT_EQ(WhichRuleCatches(s, "example.com", false).action, "proxy");
}

}  // namespace
}  // namespace velmora
