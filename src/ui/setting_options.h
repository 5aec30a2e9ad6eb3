// The choices of the settings screen's combo boxes: for each setting its stored values and the
// label each one shows. A stored value that matches no entry is shown as its own text.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "base/texts.h"

namespace velmora::ui {

struct Option {
  const char* value;  // as stored in the settings ("mixed", "1.1.1.1", "0", ...)
  TextId label;
};

std::span<const Option> LanguageOptions();
std::span<const Option> RouteOptions();
std::span<const Option> ModeOptions();
std::span<const Option> IpPreferOptions();
std::span<const Option> DnsOptions();
std::span<const Option> PingMethodOptions();
// url_target: the values are the entry indices "0" and "1".
std::span<const Option> CheckTargetOptions();
// The rules card: a rule's action (its stored word), the kinds of the add form ("site",
// "address", "app") and the applications mode.
std::span<const Option> RuleActionOptions();
std::span<const Option> RuleKindOptions();
std::span<const Option> AppsModeOptions();
// What closing the window does: "" (ask at the next close), "tray" or "quit".
std::span<const Option> CloseActionOptions();

// The label of the entry whose value is value, or nullptr when none is.
const char* OptionLabel(std::span<const Option> options, std::string_view value, bool english);

// The ping method as the nodes panel's status line names it: the label of the stored method,
// or that of "real" when the setting matches no entry.
const char* PingMethodLabel(std::string_view method, bool english);

}  // namespace velmora::ui
