// The settings screen's card of the user's own routing rules.
#pragma once
#include <string>

#include "keys/routing_rules.h"
#include "ui/ui.h"

namespace velmora::ui {

// The list (switch, move up/down, edit, delete per rule), the add/edit form per kind, the paste
// box with per-line errors, the export, the applications mode and "which rule catches this?".
// Every change saves and, while connected, reconnects.
void DrawRulesCard(Ui& ui);

// The sentence for a refused rule, in the language of the moment.
std::string RuleErrorText(const RuleError& error, bool english);
// The answer of "which rule catches this?" as the card shows it.
std::string VerdictText(const RuleVerdict& verdict, const Settings& settings, bool english);

}  // namespace velmora::ui
