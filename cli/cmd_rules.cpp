// velmora-cli rules: the user's own routing rules of a data directory, listed, added (one or many
// lines, all or nothing), removed, reordered, and asked which rule catches a host or address.
// Changes follow import-to's locking: never while the window runs on the same directory, and
// under the store lock so no other writer saves over them.
#include <iostream>

#include "app/servers_store.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/texts.h"
#include "cli/command.h"
#include "cli/store_change.h"
#include "core/core_capabilities.h"
#include "core/core_location.h"
#include "keys/core_diagnostics.h"
#include "keys/routing_rules.h"
#include "platform/paths.h"

namespace velmora::cli {
namespace {

constexpr int kStoreWaitMs = 5000;
constexpr const char kUsage[] =
    "rules [--data-dir DIR] list | export | add LINE|- | remove N | move N M | test HOST|IP";

// A rule number given on the command line (1-based) as an index, or nullopt.
std::optional<size_t> RuleNumber(const std::string& text, size_t count) {
  const std::optional<int32_t> n = ParseInt(text);
  if (!n || *n < 1 || static_cast<size_t>(*n) > count) return std::nullopt;
  return static_cast<size_t>(*n - 1);
}

// Which rule catches the host, in the catalogue's words; the preset's route and action are the
// names the command line uses.
std::string VerdictText(const RuleVerdict& v, const Settings& settings) {
  std::string text;
  switch (v.source) {
    case RuleSource::User: text = Say(Message(TextId::VerdictUser, v.index + 1)) + FormatRule(settings.rules[v.index]); break;
    case RuleSource::Ads: text = Say(Message(TextId::VerdictAds, v.entry)); break;
    case RuleSource::Preset:
      text = Say(Message(TextId::VerdictPreset, settings.route)) + " — " + v.action + " (" + v.entry + ")";
      break;
    case RuleSource::Default: text = Say(Message(TextId::VerdictDefault)); break;
    case RuleSource::OnlyApps: text = Say(Message(TextId::VerdictOnlyApps)); break;
  }
  if (!v.unchecked.empty()) {
    std::string lists;
    for (const std::string& c : v.unchecked) lists += (lists.empty() ? "" : ", ") + c;
    text += "\n" + Say(Message(TextId::VerdictUnchecked, lists));
  }
  return text;
}

bool AppsSupported(const Settings& settings, const std::filesystem::path& data_dir) {
  const bool any = std::any_of(settings.rules.begin(), settings.rules.end(),
                               [](const UserRule& r) { return r.on && IsApplicationRule(r); });
  if (!any) return false;
  const std::filesystem::path core = CoreSearch::ForClient(platform::ExecutableDir(), data_dir).Find();
  return !core.empty() && CheckCoreMatchesProcesses(core, data_dir);
}

// The change `edit` makes to the stored rules, saved under the client and store locks.
// `edit` returns an exit code; the state is saved only when it returns kExitOk.
template <typename Edit>
int ChangeRules(const std::filesystem::path& dir, Edit edit) {
  StoreChangeLocks locks;
  if (!LockStoreForChange(dir, kStoreWaitMs, locks,
                          {TextId::CliRulesUnchanged, TextId::CliRulesInWindow, TextId::CliRulesOtherWriter})) {
    return kExitFailed;
  }
  ServersStore servers(dir / "servers.json", locks.store_held);
  StoredState state = servers.Load();
  const int code = edit(state.settings.rules);
  if (code != kExitOk) return code;
  Message error;
  if (!SaveServers(servers.path(), state, &error)) {
    std::cerr << "velmora-cli: " << Say(Message(TextId::CliSaveFailed, PathToUtf8(servers.path()), error)) << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

int RunRules(const Args& input) {
  Args args = input;
  OptionReader options{args};
  std::string dir_text;
  options.Value("--data-dir", dir_text);
  if (options.error) return kExitUsage;
  if (args.empty()) return UsageLine(kUsage);
  const std::filesystem::path dir = DataDirOrDefault(dir_text);
  const std::string verb = args[0];
  args.erase(args.begin());

  if (verb == "list" || verb == "export") {
    if (!args.empty()) return UsageLine(kUsage);
    const Settings settings = LoadServers(dir / "servers.json").settings;
    for (size_t i = 0; i < settings.rules.size(); ++i) {
      if (verb == "list") std::cout << i + 1 << ". ";
      std::cout << FormatRule(settings.rules[i]) << "\n";
    }
    return kExitOk;
  }
  if (verb == "test") {
    if (args.size() != 1) return UsageLine("rules [--data-dir DIR] test HOST|IP");
    const Settings settings = LoadServers(dir / "servers.json").settings;
    std::cout << VerdictText(WhichRuleCatches(settings, args[0], AppsSupported(settings, dir)), settings) << "\n";
    return kExitOk;
  }
  if (verb == "add") {
    // The words of one rule, or "-" for many lines from standard input.
    if (args.empty()) return UsageLine("rules [--data-dir DIR] add LINE|-");
    std::string text;
    if (args.size() == 1 && args[0] == "-") {
      if (!ReadInput("-", text)) return UsageError(CannotRead("-"));
    } else {
      for (const std::string& word : args) text += (text.empty() ? "" : " ") + word;
    }
    ParsedRules parsed = ParseRuleLines(text);
    if (parsed.errors.empty() && parsed.rules.empty()) {
      parsed.errors.push_back(LineError{1, RuleError{RuleErrorCode::MissingMatch, {}}});
    }
    if (parsed.errors.empty()) {
      const std::filesystem::path core = CoreSearch::ForClient(platform::ExecutableDir(), dir).Find();
      // Each rule alone, so the refusal names its line; without a core only the form is checked.
      for (size_t i = 0; !core.empty() && i < parsed.rules.size(); ++i) {
        RuleError refused = CoreCheckRules(core, dir, {parsed.rules[i]});
        if (refused.code != RuleErrorCode::None) parsed.errors.push_back(LineError{parsed.rule_lines[i], refused});
      }
    }
    if (!parsed.errors.empty()) {
      for (const LineError& e : parsed.errors) {
        std::cerr << "velmora-cli: " << Say(Message(TextId::CliRuleLineRefused, e.line, RuleErrorMessage(e.error))) << "\n";
      }
      std::cerr << "velmora-cli: " << Say(Message(TextId::CliNoRuleAdded)) << "\n";
      return kExitFailed;
    }
    return ChangeRules(dir, [&](std::vector<UserRule>& rules) {
      rules.insert(rules.end(), parsed.rules.begin(), parsed.rules.end());
      std::cout << Say(Message(TextId::CliRulesAdded, parsed.rules.size(), rules.size())) << "\n";
      return kExitOk;
    });
  }
  if (verb == "remove" || verb == "move") {
    if (args.size() != (verb == "remove" ? 1u : 2u)) return UsageLine(kUsage);
    return ChangeRules(dir, [&](std::vector<UserRule>& rules) {
      std::vector<size_t> at;
      for (const std::string& a : args) {
        const std::optional<size_t> n = RuleNumber(a, rules.size());
        if (!n) {
          std::cerr << "velmora-cli: " << Say(Message(TextId::CliNoSuchRule, a, rules.size())) << "\n";
          return kExitFailed;
        }
        at.push_back(*n);
      }
      if (verb == "remove") {
        std::cout << Say(Message(TextId::CliRuleRemoved, FormatRule(rules[at[0]]))) << "\n";
        rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(at[0]));
      } else {
        MoveRule(rules, at[0], at[1]);
      }
      return kExitOk;
    });
  }
  return UsageLine(kUsage);
}

}  // namespace

VELMORA_CLI_COMMAND({"rules", "rules [--data-dir DIR] list|export|add LINE|-|remove N|move N M|test HOST|IP",
                     TextId::CliAboutRules, RunRules});

}  // namespace velmora::cli
