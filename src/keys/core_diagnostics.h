// What the client knows about the installed core: the allowInsecure capability flag, the scratch
// document that probes it, and the short user message made from a failed configuration test.
#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "base/texts.h"

namespace velmora {

// True while the installed core accepts the TLS option allowInsecure (cores of major version 26
// and later reject it). Starts true; the capability check stores its result once per run and the
// config builder loads it. Atomic: written on the connection thread, read on any thread.
extern std::atomic<bool> CoreSupportsAllowInsecure;

// Whether the installed core matches connections to the local process that opened them
// (routing rules with "process", in Xray since the 26.1 releases). Unknown until the check has
// run for the core in use; the builder writes application rules only when the answer is yes.
enum class CoreAnswer { Unknown, Yes, No };
struct ProcessRuleSupport {
  CoreAnswer answer = CoreAnswer::Unknown;
  Message reason;  // why, in the core's own words where it gave some, when the answer is no
};
ProcessRuleSupport CoreProcessRuleSupport();
void SetCoreProcessRuleSupport(ProcessRuleSupport support);

// The scratch file the capability check writes into the data directory, tests and deletes.
inline constexpr const char kCapabilityCheckFileName[] = "capability_check.json";
// The same for the process-matching check and for the test of rules being entered: files of
// their own, as they may run on a worker while the connection thread runs the first.
inline constexpr const char kProcessCheckFileName[] = "process_check.json";
inline constexpr const char kRulesCheckFileName[] = "rules_check.json";

// The host name the capability document names; never contacted, the core only parses the file.
inline constexpr const char kCapabilityCheckHost[] = "capability-check.invalid";

// The port the capability document's metrics member names; the test binds nothing.
inline constexpr int kCapabilityCheckMetricsPort = 10813;

// One line of compact JSON: a VLESS+TLS outbound with allowInsecure true, no inbounds, and the
// traffic counters' members (AddTrafficCounters).
std::string CapabilityCheckDocument();

// One line of compact JSON: one freedom outbound and a rule that matches only by process.
std::string ProcessCheckDocument();

// The capability answer from the core's test of that document: false only when the test failed
// and its output mentions allowInsecure (any other failure does not count against the core).
bool CoreAcceptsAllowInsecure(bool test_passed, std::string_view test_output);
// The same for the traffic counters: refused only by a failed test whose output names metrics.
bool CoreAcceptsTrafficCounters(bool test_passed, std::string_view test_output);

// The line a configuration test's output ends with when the test ran out of time (the core
// process appends it); ExplainCoreError reads it as CoreTestTimedOut.
inline constexpr const char kCoreTestTimeoutLine[] = "[config test timed out]";

// One short message for the event log and the status line from the output of a failed
// configuration test. Never empty.
Message ExplainCoreError(std::string_view test_output);

}  // namespace velmora
