// The capability checks: fixed scratch documents through the core's configuration test, their
// results remembered per core file for the life of the process; and the test of rules being
// entered.
#include "core/core_capabilities.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/core_process.h"
#include "keys/core_diagnostics.h"
#include "keys/core_version.h"
#include "keys/routing_rules.h"

namespace velmora {
namespace {

// A core file as it stands on disk: a core replaced or updated in place has another size or
// modification time and is checked again.
using CoreFileKey = std::tuple<std::string, uintmax_t, std::filesystem::file_time_type::rep>;

// The key of the core file, or nullopt when its size or time cannot be read (nothing is
// remembered then).
std::optional<CoreFileKey> KeyOf(const std::filesystem::path& core_path) {
  std::error_code size_ec;
  std::error_code time_ec;
  const uintmax_t size = std::filesystem::file_size(core_path, size_ec);
  const auto mtime = std::filesystem::last_write_time(core_path, time_ec);
  if (size_ec || time_ec) return std::nullopt;
  return CoreFileKey{std::filesystem::absolute(core_path).lexically_normal().string(), size,
                     mtime.time_since_epoch().count()};
}

// The core's test of `document`, written to data_dir/file_name and deleted after: whether it
// passed, what the core printed and, on a failure, why in words (ExplainTestFailure).
bool TestDocument(const std::filesystem::path& core_path, const std::filesystem::path& data_dir, const char* file_name,
                  const std::string& document, std::string& output, Message* why = nullptr) {
  const std::filesystem::path file = data_dir / file_name;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << document;
  }
  CoreTestOutcome outcome = CoreTestOutcome::NotStarted;
  Message not_started;
  bool passed = Test(core_path, file, output, &outcome, &not_started);
  if (!passed && why) *why = ExplainTestFailure(output, outcome, not_started);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return passed;
}

CoreCapabilities RunCapabilityCheck(const std::filesystem::path& core_path, const std::filesystem::path& data_dir) {
  CoreCapabilities found;
  std::string version_output;
  ReadCoreVersionOutput(core_path, version_output);
  found.version = ParseCoreVersionOutput(version_output).value_or(0);
  std::string output;
  const bool passed = TestDocument(core_path, data_dir, kCapabilityCheckFileName, CapabilityCheckDocument(), output);
  found.accepts_allow_insecure = CoreAcceptsAllowInsecure(passed, output);
  found.accepts_traffic_counters = CoreAcceptsTrafficCounters(passed, output);
  return found;
}

struct ProcessAnswer {
  bool matches = false;
  Message reason;
};

ProcessAnswer RunProcessCheck(const std::filesystem::path& core_path, const std::filesystem::path& data_dir) {
  std::string output;
  Message why;
  const bool passed = TestDocument(core_path, data_dir, kProcessCheckFileName, ProcessCheckDocument(), output, &why);
  return ProcessAnswer{passed, why};
}

}  // namespace

CoreCapabilities CheckCoreCapabilities(const std::filesystem::path& core_path, const std::filesystem::path& data_dir) {
  const std::optional<CoreFileKey> key = KeyOf(core_path);
  if (!key) return RunCapabilityCheck(core_path, data_dir);

  static std::mutex mutex;
  static std::map<CoreFileKey, CoreCapabilities> known;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = known.find(*key); it != known.end()) return it->second;
  }
  // The test runs outside the lock; two managers starting at once may both run it, which is harmless.
  const CoreCapabilities found = RunCapabilityCheck(core_path, data_dir);
  std::lock_guard<std::mutex> lock(mutex);
  known[*key] = found;
  return found;
}

bool CheckCoreMatchesProcesses(const std::filesystem::path& core_path, const std::filesystem::path& data_dir,
                               Message* reason) {
  const std::optional<CoreFileKey> key = KeyOf(core_path);
  static std::mutex mutex;
  static std::map<CoreFileKey, ProcessAnswer> known;
  auto remembered = [&]() -> std::optional<ProcessAnswer> {
    std::lock_guard<std::mutex> lock(mutex);
    if (!key) return std::nullopt;
    if (auto it = known.find(*key); it != known.end()) return it->second;
    return std::nullopt;
  };
  std::optional<ProcessAnswer> answer = remembered();
  if (!answer) {
    // One asker at a time (the connection thread and a worker of the window share the scratch
    // file); the second finds the first one's answer.
    static std::mutex asking;
    std::lock_guard<std::mutex> one_at_a_time(asking);
    answer = remembered();
    if (!answer) {
      answer = RunProcessCheck(core_path, data_dir);
      std::lock_guard<std::mutex> lock(mutex);
      if (key) known[*key] = *answer;
    }
  }
  if (reason) *reason = answer->reason;
  return answer->matches;
}

std::vector<CoreFeature> CoreVersionFeatures(uint32_t version) {
  const auto answer = [version](bool available) { return version == 0 ? std::nullopt : std::optional<bool>(available); };
  return {{"finalmask", answer(version >= kFinalMaskSince)},
          {"kcp_finalmask", answer(version >= kKcpMasksSince)},
          {"http2", answer(version < kHttp2RemovedIn)}};
}

RuleError CoreCheckRules(const std::filesystem::path& core_path, const std::filesystem::path& data_dir,
                         const std::vector<UserRule>& rules) {
  if (std::any_of(rules.begin(), rules.end(), IsApplicationRule)) {
    Message reason;
    if (!CheckCoreMatchesProcesses(core_path, data_dir, &reason)) return RuleError{RuleErrorCode::CoreLacksApps, reason};
  }
  // The rules alone, switched on, in front of the three outbounds they may name.
  Settings settings;
  settings.route = "global";
  settings.adblock = false;
  for (UserRule rule : rules) {
    rule.on = true;
    settings.rules.push_back(std::move(rule));
  }
  nlohmann::json doc = {{"log", {{"loglevel", "none"}}},
                        {"outbounds",
                         {{{"protocol", "freedom"}, {"tag", kRuleProxy}},
                          {{"protocol", "freedom"}, {"tag", kRuleDirect}},
                          {{"protocol", "blackhole"}, {"tag", kRuleBlock}}}}};
  nlohmann::json list = nlohmann::json::array();
  for (const RoutingRule& rule : RoutingRules(settings, true)) {
    list.push_back({{"type", "field"}, {rule.field, rule.values}, {"outboundTag", rule.outbound}});
  }
  doc["routing"] = {{"rules", std::move(list)}};
  std::string output;
  const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  Message why;
  if (TestDocument(core_path, data_dir, kRulesCheckFileName, text, output, &why)) return {};
  return RuleError{RuleErrorCode::CoreRefused, why};
}

}  // namespace velmora
