// The rules card: the user's own routing rules listed in the order the core applies them, each
// with its switch and buttons; the form that adds or edits one rule of a chosen kind; the box
// that takes many lines at once (all of them or none, each bad line named); the copy as text;
// the applications mode; and the field that tells which rule catches a host or an address.
#include "ui/rules_card.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "base/text.h"
#include "keys/core_diagnostics.h"
#include "imgui_stdlib.h"
#include "ui/node_badges.h"
#include "ui/setting_options.h"
#include "ui/settings_widgets.h"
#include "base/texts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

// Draws the rules card anew each frame, straight from the settings' rule list. Rows edit that list
// in place or only note a move or removal, which the card applies once the whole list is drawn;
// such changes end in a single reconnect. New rules take another path: the form or the paste box
// parses them, hands them to App for the core's check and keeps the check's id, and a later frame
// picks up the outcome. One id serves both, so only one check started here can be pending at a
// time. The text helpers turn errors and verdicts into sentences.
const ImVec4 kErrorColour(0.97f, 0.44f, 0.44f, 1.0f);
const ImVec4 kDirectColour(0.29f, 0.87f, 0.50f, 1.0f);
const ImVec4 kNoteColour(0.98f, 0.75f, 0.14f, 1.0f);

// A rule dropped somewhere else in the list this frame: from its index to the other's.
struct RuleMove {
  // Both stay -1 until a drop is accepted; the card tests from >= 0 to know that there is a move
  // to make.
  int from = -1;
  int to = -1;
};

// pattern with its first "%s" replaced by value.
std::string Fill(const char* pattern, const std::string& value) {
  // Only the first placeholder is replaced, and the value is never scanned again, so a "%s" typed
  // by the user stays as text. For example "at %s." with "3" gives "at 3."; a pattern without a
  // placeholder comes back unchanged.
  std::string text = pattern;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

const char* ActionLabel(const std::string& action, bool en) {
  // An action without a label is shown as its stored word. The pointer returned then belongs to
  // the caller's string, so it must not outlive action.
  const char* label = OptionLabel(RuleActionOptions(), action, en);
  return label ? label : action.c_str();
}

ImVec4 ActionColour(const Ui& ui, const std::string& action) {
  // Any action other than direct and block, "proxy" among them, gets the theme's accent.
  if (action == kRuleDirect) return kDirectColour;
  if (action == kRuleBlock) return kErrorColour;
  return ui.Accent(1);
}

// True only for a definite No. While the answer is anything else, application rules are neither
// refused nor dimmed.
bool CoreLacksApps() { return CoreProcessRuleSupport().answer == CoreAnswer::No; }

// An application rule is refused while the core in use is known not to match processes.
RuleError RefusalForCore(const UserRule& rule) {
  // The empty error means "not refused"; callers test its code against None.
  if (!IsApplicationRule(rule) || !CoreLacksApps()) return {};
  return RuleError{RuleErrorCode::CoreLacksApps, CoreProcessRuleSupport().reason};
}

// The form's rule, or nullopt with its error set.
std::optional<UserRule> FormRule(Ui& ui) {
  // The form's fields are joined into one line, such as "direct example.com", so the form goes
  // through the same line syntax as the paste box.
  std::string value = Trim(ui.rule_value);
  // The prefix is added only when missing, whatever its case, so a value typed as "App:name" does
  // not get it twice.
  if (ui.rule_kind == "app" && !StartsWithNoCase(value, "app:")) value = "app:" + value;
  RuleError error;
  std::optional<UserRule> rule = ParseRuleLine(ui.rule_action + " " + value, error);
  const bool en = ui.English();
  if (!rule) {
    ui.rule_error = RuleErrorText(error, en);
    return std::nullopt;
  }
  const RuleKind kind = KindOf(*rule);
  // The parser decides the kind from the text itself, so it can differ from the kind picked in the
  // form. With "site" picked, a value that parses as an address is refused here instead of being
  // added as something the user did not choose.
  const bool fits = (ui.rule_kind == "site" && kind == RuleKind::Domain) ||
                    (ui.rule_kind == "address" && kind == RuleKind::Address) ||
                    (ui.rule_kind == "app" && kind == RuleKind::Application);
  if (!fits) {
    ui.rule_error = Fill(Tr(TextId::RuleNotOfKind, en), Trim(ui.rule_value));
    return std::nullopt;
  }
  // Tested last, since it needs a parsed rule; the paste box applies the same refusal to each of
  // its lines.
  if (const RuleError refused = RefusalForCore(*rule); refused.code != RuleErrorCode::None) {
    ui.rule_error = RuleErrorText(refused, en);
    return std::nullopt;
  }
  return rule;
}

void ClearForm(Ui& ui) {
  // The chosen kind and action are kept, so several rules of one sort can be entered in a row. An
  // editing index of -1 makes the form add instead of replace.
  ui.rule_value.clear();
  ui.rule_error.clear();
  ui.rule_editing = -1;
}

// The form's value as the form shows it: an application without its "app:".
std::string FormValue(const UserRule& rule) {
  // FormRule puts the prefix back, so an application rule opened for editing and saved untouched
  // keeps its meaning.
  return IsApplicationRule(rule) ? std::string(ApplicationOf(rule)) : rule.match;
}

constexpr const char* kRulePayload = "velmora_rule";

// The last item as a place a dragged rule can be dropped on: the rule dropped goes to index i.
void DropRuleOn(size_t i, RuleMove& move) {
  // ImGui ties the target to the item submitted just before, so this has to be called right after
  // that item. DrawRuleRow calls it twice, for the handle and for the match text, to make both
  // accept a drop.
  if (!ImGui::BeginDragDropTarget()) return;
  if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kRulePayload)) {
    size_t from = 0;
    // The payload is raw bytes holding the size_t index the drag source stored; copying them out
    // avoids assuming any alignment. The type written and the type read must stay the same.
    std::memcpy(&from, payload->Data, sizeof(from));
    move = RuleMove{static_cast<int>(from), static_cast<int>(i)};
  }
  ImGui::EndDragDropTarget();
}

// Draws row i and handles its controls. The switch and the arrows act on the list at once and set
// changed, while a removal or a drop is only reported through remove and move, because the caller
// is still looping over the list by index.
void DrawRuleRow(Ui& ui, size_t i, bool& changed, int& remove, RuleMove& move) {
  App& app = ui.app;
  std::vector<UserRule>& rules = app.state.settings.rules;
  UserRule& rule = rules[i];
  const bool en = ui.English();
  const std::string n = std::to_string(i);
  ImGui::PushID(static_cast<int>(i));
  // The handle a rule is dragged by to another place in the list (the arrows do it step by step).
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
  ImGui::Button(("☰##rule_drag_" + n).c_str(), ImVec2(ui.U(18), ImGui::GetFrameHeight()));
  ImGui::PopStyleColor();
  // The hint is held back while the left button is down, so it does not compete with the preview
  // shown during a drag.
  if (ImGui::IsItemHovered() && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) ImGui::SetTooltip("%s", Tr(TextId::RuleDragHint, en));
  if (ImGui::BeginDragDropSource()) {
    // ImGui copies the payload, so passing the address of the parameter i is fine.
    ImGui::SetDragDropPayload(kRulePayload, &i, sizeof(i));
    ImGui::TextUnformatted(FormatRule(rule).c_str());
    ImGui::EndDragDropSource();
  }
  DropRuleOn(i, move);
  ImGui::SameLine(0, ui.U(4));
  if (ToggleSwitch(ui, ("##rule_on_" + n).c_str(), rule.on)) changed = true;
  ImGui::SameLine(0, ui.U(8));
  // An application rule the core can't match keeps its place and its switch position; it is only
  // drawn dim, like one that is switched off.
  const bool waiting = IsApplicationRule(rule) && CoreLacksApps();
  const bool dim = !rule.on || waiting;
  ImGui::AlignTextToFramePadding();
  ImVec4 colour = ActionColour(ui, rule.action);
  if (dim) colour.w = 0.45f;
  ImGui::TextColored(colour, "%s", ActionLabel(rule.action, en));
  ImGui::SameLine(0, ui.U(6));
  // The rule's match, cut to the room left by the four buttons.
  const float buttons = ui.U(4 * 24 + 3 * 2);
  const float room = std::max(ui.U(40), ImGui::GetContentRegionAvail().x - buttons - ui.U(6));
  ImGui::PushStyleColor(ImGuiCol_Text, dim ? ImGui::ColorConvertU32ToFloat4(kMutedTextColor)
                                            : ImGui::ColorConvertU32ToFloat4(kPrimaryTextColor));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Shortened with "..." like every long text of the window; the whole of it is the tooltip.
  ImGui::TextUnformatted(EllipsizeToWidth(rule.match, room).c_str());
  DropRuleOn(i, move);
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered() && TextSize(ImGui::GetFont(), rule.match).x > room) ImGui::SetTooltip("%s", rule.match.c_str());
  ImGui::SameLine(0, 0);
  // The buttons are placed from the reserved room, not from the end of the text, so they line up
  // in every row whose action label is equally wide, however short the match is.
  ImGui::SetCursorScreenPos(ImVec2(at.x + room + ui.U(6), at.y));
  const ImVec2 small(ui.U(24), ImGui::GetFrameHeight());
  // Besides greying the arrow, this keeps i - 1 from wrapping around on the first row, since i is
  // unsigned.
  ImGui::BeginDisabled(i == 0);
  if (ImGui::Button(("▲##rule_up_" + n).c_str(), small)) changed = MoveRule(rules, i, i - 1);
  ImGui::EndDisabled();
  ImGui::SameLine(0, ui.U(2));
  ImGui::BeginDisabled(i + 1 == rules.size());
  if (ImGui::Button(("▼##rule_down_" + n).c_str(), small)) changed = MoveRule(rules, i, i + 1);
  ImGui::EndDisabled();
  ImGui::SameLine(0, ui.U(2));
  if (ImGui::Button(("✎##rule_edit_" + n).c_str(), small)) {
    // Loads the rule into the form without taking it out of the list; it stays in force until the
    // edited version is accepted.
    ui.rule_editing = static_cast<int>(i);
    ui.rule_action = rule.action;
    ui.rule_kind = KindOf(rule) == RuleKind::Domain ? "site" : KindOf(rule) == RuleKind::Address ? "address" : "app";
    ui.rule_value = FormValue(rule);
    ui.rule_error.clear();
  }
  ImGui::SameLine(0, ui.U(2));
  if (ImGui::Button(("✕##rule_del_" + n).c_str(), small)) remove = static_cast<int>(i);
  ImGui::PopID();
}

void DrawForm(Ui& ui) {
  App& app = ui.app;
  std::vector<UserRule>& rules = app.state.settings.rules;
  const bool en = ui.English();
  LabeledCombo(ui, Tr(TextId::RuleFormKind, en), "##rule_kind", ui.rule_kind, RuleKindOptions());
  LabeledCombo(ui, Tr(TextId::RuleFormAction, en), "##rule_action", ui.rule_action, RuleActionOptions());
  const TextId hint = ui.rule_kind == "app"       ? TextId::RuleHintApp
                      : ui.rule_kind == "address" ? TextId::RuleHintAddress
                                                  : TextId::RuleHintSite;
  ImGui::SetNextItemWidth(-FLT_MIN);
  const bool enter = ImGui::InputTextWithHint("##rule_value", Tr(hint, en), &ui.rule_value, ImGuiInputTextFlags_EnterReturnsTrue);
  // An index beyond the list counts as not editing, so the form then adds a new rule instead of
  // replacing one.
  const bool editing = ui.rule_editing >= 0 && static_cast<size_t>(ui.rule_editing) < rules.size();
  const float w = editing ? (ImGui::GetContentRegionAvail().x - ui.U(8)) / 2 : 0;
  const bool checking = ui.rule_check_id != 0;
  if (SecondaryButton(ui, Label(editing ? TextId::SaveButton : TextId::AddButton, en, "##rule_add"), w, false, !checking) ||
      (enter && !checking)) {
    if (std::optional<UserRule> rule = FormRule(ui)) {
      // The core has its word before the rule joins the list (App adds it, and reconnects).
      ui.rule_check_id = app.CheckAndAddRules({std::move(*rule)}, editing ? ui.rule_editing : -1);
      ui.rule_check_paste = false;
      ui.rule_error.clear();
    }
  }
  if (editing) {
    ImGui::SameLine(0, ui.U(8));
    if (SecondaryButton(ui, Label(TextId::CancelButton, en, "##rule_cancel"), w, false, true)) ClearForm(ui);
  }
  if (!ui.rule_error.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
    ImGui::TextWrapped("%s", ui.rule_error.c_str());
    ImGui::PopStyleColor();
  }
}

void DrawPasteBox(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  ImGui::PushStyleColor(ImGuiCol_Text, kMutedTextColor);
  ImGui::TextWrapped("%s", Tr(TextId::RulesPasteHint, en));
  ImGui::PopStyleColor();
  InputTextMultilineString("##rules_paste", ui.rules_paste, ImVec2(-FLT_MIN, ui.U(64)));
  const float w = (ImGui::GetContentRegionAvail().x - ui.U(8)) / 2;
  if (SecondaryButton(ui, Label(TextId::RulesPasteAdd, en, "##rules_paste_add"), w, false,
                      ui.rule_check_id == 0 && !Trim(ui.rules_paste).empty())) {
    ParsedRules parsed = ParseRuleLines(ui.rules_paste);
    // Rules that parsed may still be refused for this core. rule_lines runs parallel to rules,
    // which gives each refusal its line in the pasted text.
    for (size_t i = 0; i < parsed.rules.size(); ++i) {
      if (const RuleError refused = RefusalForCore(parsed.rules[i]); refused.code != RuleErrorCode::None) {
        parsed.errors.push_back(LineError{parsed.rule_lines[i], refused});
      }
    }
    std::sort(parsed.errors.begin(), parsed.errors.end(), [](const LineError& a, const LineError& b) { return a.line < b.line; });
    ui.rules_paste_errors.clear();
    // One bad line holds back the whole batch, so the user can correct the text and press the
    // button again without adding the good lines twice.
    if (parsed.errors.empty() && !parsed.rules.empty()) {
      // Kept for TakeRuleCheck, which needs the line numbers after the rules themselves have been
      // moved away.
      ui.rule_check_lines = parsed.rule_lines;
      ui.rule_check_id = app.CheckAndAddRules(std::move(parsed.rules));
      ui.rule_check_paste = true;
    }
    for (const LineError& e : parsed.errors) {
      ui.rules_paste_errors.push_back(Fill(Tr(TextId::RuleLine, en), std::to_string(e.line)) + RuleErrorText(e.error, en));
    }
  }
  ImGui::SameLine(0, ui.U(8));
  if (SecondaryButton(ui, Label(TextId::RulesExport, en, "##rules_export"), w, false, !app.state.settings.rules.empty())) {
    // The toast appears only when there is a desktop service and it reports that the clipboard
    // took the text.
    if (ui.services.desktop && ui.services.desktop->SetClipboardText(FormatRules(app.state.settings.rules))) {
      app.ShowToast(Tr(TextId::RulesCopied, en));
    }
  }
  if (!ui.rules_paste_errors.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
    ImGui::TextWrapped("%s", Tr(TextId::RulesNothingAdded, en));
    for (const std::string& line : ui.rules_paste_errors) ImGui::TextWrapped("%s", line.c_str());
    ImGui::PopStyleColor();
  }
}

// Takes the outcome of the core's check the card waits for: the form or the paste box is
// emptied when the rules went in, or shows the core's reason with its line.
void TakeRuleCheck(Ui& ui) {
  const App::RuleCheck& check = ui.app.rule_check;
  // Leaves while nothing is awaited, while the check still runs, or when App's current check is
  // not the one this card started.
  if (ui.rule_check_id == 0 || check.id != ui.rule_check_id || check.running) return;
  // Clearing the id makes the outcome count once and enables the add buttons again.
  ui.rule_check_id = 0;
  const bool en = ui.English();
  const bool refused = check.refused.code != RuleErrorCode::None;
  if (!ui.rule_check_paste) {
    if (refused) {
      ui.rule_error = RuleErrorText(check.refused, en);
    } else {
      ClearForm(ui);
    }
    return;
  }
  if (refused) {
    const int line = check.refused_index < ui.rule_check_lines.size() ? ui.rule_check_lines[check.refused_index] : 0;
    ui.rules_paste_errors = {Fill(Tr(TextId::RuleLine, en), std::to_string(line)) + RuleErrorText(check.refused, en)};
    return;
  }
  // There is one stored line number per rule, so their count is the number of rules added.
  ui.app.ShowToast(Tr(TextId::RulesAdded, en) + std::to_string(ui.rule_check_lines.size()));
  ui.rules_paste.clear();
}

// While the core checks new rules: a line that says so.
void DrawCheckingLine(Ui& ui) {
  // The id is zero whenever no check is pending, so the card can call this every frame.
  if (ui.rule_check_id == 0) return;
  ImGui::PushStyleColor(ImGuiCol_Text, kMutedTextColor);
  ImGui::TextWrapped("%s", Tr(TextId::RulesCoreChecking, ui.English()));
  ImGui::PopStyleColor();
}

void DrawWhichRule(Ui& ui) {
  const bool en = ui.English();
  const Settings& settings = ui.app.state.settings;
  RowLabel(Tr(TextId::WhichRuleLabel, en));
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::InputTextWithHint("##rule_test", Tr(TextId::WhichRuleHint, en), &ui.rule_test);
  if (Trim(ui.rule_test).empty()) return;
  // Application matching counts here only on a definite Yes, whereas CoreLacksApps asks for a
  // definite No; an answer that is neither falls on the cautious side in both places.
  const RuleVerdict verdict =
      WhichRuleCatches(settings, ui.rule_test, CoreProcessRuleSupport().answer == CoreAnswer::Yes);
  ImGui::PushStyleColor(ImGuiCol_Text, ActionColour(ui, verdict.action));
  ImGui::TextWrapped("%s", VerdictText(verdict, settings, en).c_str());
  ImGui::PopStyleColor();
}

}  // namespace

std::string RuleErrorText(const RuleError& e, bool en) { return RuleErrorMessage(e).Render(en); }

// The settings must be the ones the verdict was computed from, because v.index is used on their
// rule list without a range check.
std::string VerdictText(const RuleVerdict& v, const Settings& settings, bool en) {
  std::string text;
  switch (v.source) {
    case RuleSource::User:
      // The index counts from 0 and the sentence from 1, so index 0 is shown as rule 1, followed
      // by the rule's own text.
      text = Message(TextId::VerdictUser, v.index + 1).Render(en) + FormatRule(settings.rules[v.index]);
      break;
    case RuleSource::Ads: text = Message(TextId::VerdictAds, v.entry).Render(en); break;
    case RuleSource::Preset: {
      const char* route = OptionLabel(RouteOptions(), settings.route, en);
      // Names the routing preset, then the action and, in brackets, the entry that matched. A
      // route without a label is shown by its stored value.
      text = Message(TextId::VerdictPreset, route ? std::string(route) : settings.route).Render(en) + " — " +
             ActionLabel(v.action, en) +
             " (" + v.entry + ")";
      break;
    }
    case RuleSource::Default: text = Tr(TextId::VerdictDefault, en); break;
    case RuleSource::OnlyApps: text = Tr(TextId::VerdictOnlyApps, en); break;
  }
  // Whatever the verdict could not check is added on a line of its own, joined with commas: "a"
  // and "b" become "a, b".
  if (!v.unchecked.empty()) {
    std::string lists;
    for (const std::string& c : v.unchecked) lists += (lists.empty() ? "" : ", ") + c;
    text += "\n" + Message(TextId::VerdictUnchecked, lists).Render(en);
  }
  return text;
}

void DrawRulesCard(Ui& ui) {
  App& app = ui.app;
  Settings& settings = app.state.settings;
  const bool en = ui.English();
  BeginSettingsCard(ui, "##rules", "[RULES]", Tr(TextId::RulesTitle, en));
  ImGui::PushStyleColor(ImGuiCol_Text, kMutedTextColor);
  ImGui::TextWrapped("%s", Tr(TextId::RulesHint, en));
  ImGui::PopStyleColor();

  // Runs before anything is drawn, so an emptied form or a refusal already shows in this frame.
  TakeRuleCheck(ui);
  bool changed = false;
  int remove = -1;
  RuleMove move;
  if (settings.rules.empty()) {
    ImGui::TextDisabled("%s", Tr(TextId::RulesEmpty, en));
  }
  // The size is read again on each pass, and no row erases anything, so the indices hold until the
  // loop is done.
  for (size_t i = 0; i < settings.rules.size(); ++i) DrawRuleRow(ui, i, changed, remove, move);
  if (move.from >= 0 && MoveRule(settings.rules, static_cast<size_t>(move.from), static_cast<size_t>(move.to))) {
    changed = true;
    if (ui.rule_editing >= 0) ClearForm(ui);  // the index being edited no longer names the same rule
  }
  if (remove >= 0) {
    settings.rules.erase(settings.rules.begin() + remove);
    // Keeps the form on the rule being edited: when rule 2 goes while rule 4 is edited, the index
    // becomes 3. If the edited rule itself goes, ClearForm sets -1 and the next test no longer
    // applies.
    if (ui.rule_editing == remove) ClearForm(ui);
    if (ui.rule_editing > remove) --ui.rule_editing;
    changed = true;
  }
  // Counts rules that are switched off as well, so the notes below also appear when no application
  // rule is active.
  const bool any_app = std::any_of(settings.rules.begin(), settings.rules.end(), IsApplicationRule);
  if (any_app && CoreLacksApps()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kNoteColour);
    ImGui::TextWrapped("%s", Fill(Tr(TextId::RulesAppsGreyed, en), CoreProcessRuleSupport().reason.Render(en)).c_str());
    ImGui::PopStyleColor();
  }
  SettingsDivider(ui);

  DrawForm(ui);
  // The progress line is drawn under whichever part started the check, here the form and further
  // down the paste box.
  if (!ui.rule_check_paste) DrawCheckingLine(ui);
  SettingsDivider(ui);

  if (LabeledCombo(ui, Tr(TextId::RulesAppsMode, en), "##apps_mode", settings.apps_mode, AppsModeOptions())) changed = true;
  // Shown outside "tun" mode, and already when the form is set to applications, before such a rule
  // exists.
  if (settings.mode != "tun" && (any_app || ui.rule_kind == "app")) {
    ImGui::PushStyleColor(ImGuiCol_Text, kMutedTextColor);
    ImGui::TextWrapped("%s", Tr(TextId::RulesProxyModeNote, en));
    ImGui::PopStyleColor();
  }
  SettingsDivider(ui);

  DrawPasteBox(ui);
  if (ui.rule_check_paste) DrawCheckingLine(ui);
  SettingsDivider(ui);
  DrawWhichRule(ui);
  EndCard(ui);
  // Called once, after all drawing, however many controls changed something. Rules from the form
  // or the paste box do not set changed, as App reconnects for them itself.
  if (changed) app.ReconnectToApply(true);
}

}  // namespace velmora::ui
