// App's side of the user's routing rules: new rules are run past the core before they join the
// list, on a worker, as velmora-cli rules add does.
#include "app/app.h"

#include <algorithm>

#include "core/core_capabilities.h"

namespace velmora {
namespace {

// Puts checked rules into the list: appended, or one in place of the rule it edits (found again
// by its value when the list moved meanwhile; appended when that rule is gone).
void PlaceRules(std::vector<UserRule>& list, std::vector<UserRule> rules, int replace, const UserRule& original) {
  if (replace >= 0 && rules.size() == 1) {
    size_t at = static_cast<size_t>(replace);
    if (at >= list.size() || !(list[at] == original)) {
      at = static_cast<size_t>(std::find(list.begin(), list.end(), original) - list.begin());
    }
    if (at < list.size()) {
      rules[0].on = list[at].on;
      list[at] = std::move(rules[0]);
      return;
    }
  }
  list.insert(list.end(), std::make_move_iterator(rules.begin()), std::make_move_iterator(rules.end()));
}

}  // namespace

uint64_t App::CheckAndAddRules(std::vector<UserRule> rules, int replace) {
  const uint64_t id = rule_check.id + 1;
  rule_check = RuleCheck{id, true, {}, 0};
  UserRule original;
  if (replace >= 0 && static_cast<size_t>(replace) < state.settings.rules.size()) {
    original = state.settings.rules[static_cast<size_t>(replace)];
  }
  const std::filesystem::path core = conn->Search().Find();
  auto apply = [app = this, id, replace, original](std::vector<UserRule> checked, RuleError refused, size_t index) {
    if (app->rule_check.id != id) return;
    app->rule_check.running = false;
    app->rule_check.refused = refused;
    app->rule_check.refused_index = index;
    if (refused.code != RuleErrorCode::None) return;
    PlaceRules(app->state.settings.rules, std::move(checked), replace, original);
    app->ReconnectToApply(true);
  };
  if (core.empty() || shutdown_done_) {
    apply(std::move(rules), {}, 0);
    return id;
  }
  const bool started = workers_.Start([queue = ui_queue, core, dir = data_dir, rules, apply](std::stop_token stop) mutable {
    RuleError refused;
    size_t index = 0;
    // Each rule alone, so that a refusal names its rule.
    for (; index < rules.size() && !stop.stop_requested(); ++index) {
      refused = CoreCheckRules(core, dir, {rules[index]});
      if (refused.code != RuleErrorCode::None) break;
    }
    if (stop.stop_requested()) return;
    queue->Post([apply, rules = std::move(rules), refused, index]() mutable { apply(std::move(rules), refused, index); });
  });
  if (!started) rule_check.running = false;  // shutting down
  return id;
}

}  // namespace velmora
