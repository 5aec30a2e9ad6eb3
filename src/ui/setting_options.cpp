// The option tables of the settings screen.
#include "ui/setting_options.h"

namespace velmora::ui {
namespace {

// Holds fixed tables that pair each stored setting value with the id of its label, and hands them
// out as spans for the combo boxes. The tables live as long as the program, so a span may be kept.
// Labels are looked up by value at the moment of drawing, which lets them follow a language
// switch.
constexpr Option kLanguages[] = {{"ru", TextId::LangRu}, {"en", TextId::LangEn}};
constexpr Option kRoutes[] = {
    {"mixed", TextId::RouteMixed}, {"only_blocked", TextId::RouteOnlyBlocked}, {"global", TextId::RouteGlobal}};
// Other code compares the setting with the literal "tun", so a changed value here has to be
// changed there too.
constexpr Option kModes[] = {{"proxy", TextId::ModeProxy}, {"tun", TextId::ModeTun}};
constexpr Option kIpPrefer[] = {{"ipv4", TextId::IpIpv4}, {"auto", TextId::IpAuto}, {"ipv6", TextId::IpIpv6}};
constexpr Option kDns[] = {{"1.1.1.1", TextId::DnsCloudflare},
                           {"94.140.14.14", TextId::DnsAdGuard},
                           {"9.9.9.9", TextId::DnsQuad9},
                           {"8.8.8.8", TextId::DnsGoogle}};
constexpr Option kPingMethods[] = {
    {"real", TextId::PingReal}, {"auto", TextId::PingAuto}, {"tcp", TextId::PingTcp}, {"icmp", TextId::PingIcmp}};
// The settings screen turns the number into this text and back: "1" gives 1, anything else 0.
constexpr Option kTargets[] = {{"0", TextId::TargetCloudflare}, {"1", TextId::TargetGoogle}};
constexpr Option kRuleActions[] = {
    {"direct", TextId::RuleActionDirect}, {"proxy", TextId::RuleActionProxy}, {"block", TextId::RuleActionBlock}};
// The rules card compares these words literally; FormRule refuses every rule of a kind it has no
// branch for.
constexpr Option kRuleKinds[] = {
    {"site", TextId::RuleKindSite}, {"address", TextId::RuleKindAddress}, {"app", TextId::RuleKindApp}};
constexpr Option kAppsModes[] = {{"direct", TextId::AppsModeDirect}, {"only", TextId::AppsModeOnly}};

}  // namespace

std::span<const Option> LanguageOptions() { return kLanguages; }
std::span<const Option> RouteOptions() { return kRoutes; }
std::span<const Option> ModeOptions() { return kModes; }
std::span<const Option> IpPreferOptions() { return kIpPrefer; }
std::span<const Option> DnsOptions() { return kDns; }
std::span<const Option> PingMethodOptions() { return kPingMethods; }
std::span<const Option> CheckTargetOptions() { return kTargets; }
std::span<const Option> RuleActionOptions() { return kRuleActions; }
std::span<const Option> RuleKindOptions() { return kRuleKinds; }
std::span<const Option> AppsModeOptions() { return kAppsModes; }

constexpr Option kCloseActions[] = {
    {"", TextId::CloseActionAsk}, {"tray", TextId::CloseActionTray}, {"quit", TextId::CloseActionQuit}};
std::span<const Option> CloseActionOptions() { return kCloseActions; }

const char* OptionLabel(std::span<const Option> options, std::string_view value, bool english) {
  for (const Option& option : options) {
    // Compares the text itself, exactly and with case; the first match wins.
    if (value == option.value) return Tr(option.label, english);
  }
  return nullptr;
}

const char* PingMethodLabel(std::string_view method, bool english) {
  // A method no entry knows, say "abc", yields nullptr and so gets the label of "real".
  const char* label = OptionLabel(kPingMethods, method, english);
  return label ? label : Tr(TextId::PingReal, english);
}

}  // namespace velmora::ui
