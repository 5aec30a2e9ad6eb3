// The allowInsecure capability flag and document, and the explanation of core test failures.
#include "keys/core_diagnostics.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "keys/config_builder.h"

namespace velmora {

// Supplies the probe for allowInsecure, judges its result, and turns the output of a failed test
// into one short message. The caller has the core test the document and passes the outcome to
// CoreAcceptsAllowInsecure; nothing here runs the core or changes the flag. ExplainCoreError
// stands apart from the probe and works on text alone.
std::atomic<bool> CoreSupportsAllowInsecure{true};

namespace {
std::mutex process_support_mutex;
ProcessRuleSupport process_support;
}  // namespace

ProcessRuleSupport CoreProcessRuleSupport() {
  std::lock_guard<std::mutex> lock(process_support_mutex);
  return process_support;
}

void SetCoreProcessRuleSupport(ProcessRuleSupport support) {
  std::lock_guard<std::mutex> lock(process_support_mutex);
  process_support = std::move(support);
}

std::string ProcessCheckDocument() {
  // "self/" names the core's own process; a core without process matching finds no condition
  // left in the rule and refuses the document.
  using Ordered = nlohmann::ordered_json;
  Ordered rule;
  rule["type"] = "field";
  rule["process"] = Ordered::array({"self/"});
  rule["outboundTag"] = "direct";
  Ordered outbound;
  outbound["protocol"] = "freedom";
  outbound["tag"] = "direct";
  Ordered doc;
  doc["log"]["loglevel"] = "none";
  doc["outbounds"] = Ordered::array({outbound});
  doc["routing"]["rules"] = Ordered::array({rule});
  return doc.dump();
}

std::string CapabilityCheckDocument() {
  // ordered_json keeps the members in the order written here.
  using Ordered = nlohmann::ordered_json;
  Ordered user;
  user["id"] = "5f0e2a97-1c3b-47e9-9a6d-0b7c5e2f4a19";
  user["encryption"] = "none";
  Ordered server;
  server["address"] = kCapabilityCheckHost;
  server["port"] = 443;
  server["users"] = Ordered::array({user});
  Ordered tls;
  tls["serverName"] = kCapabilityCheckHost;
  tls["allowInsecure"] = true;
  Ordered stream;
  stream["network"] = "tcp";
  stream["security"] = "tls";
  stream["tlsSettings"] = tls;
  Ordered outbound;
  outbound["protocol"] = "vless";
  outbound["tag"] = "proxy";
  outbound["settings"]["vnext"] = Ordered::array({server});
  outbound["streamSettings"] = stream;
  Ordered doc;
  doc["log"]["loglevel"] = "none";
  doc["outbounds"] = Ordered::array({outbound});
  // The traffic counters' members as the tunnel's document has them (the test opens no listener).
  Json counters = Json::object();
  AddTrafficCounters(counters, kCapabilityCheckMetricsPort);
  for (const char* member : {"stats", "policy", "metrics"}) doc[member] = Ordered::parse(counters[member].dump());
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool CoreAcceptsAllowInsecure(bool test_passed, std::string_view test_output) {
  return test_passed || !Contains(test_output, "allowInsecure");
}

bool CoreAcceptsTrafficCounters(bool test_passed, std::string_view test_output) {
  return test_passed || !Contains(test_output, "metrics");
}

Message ExplainCoreError(std::string_view test_output) {
  const std::vector<std::string> lines = SplitLines(test_output);
  if (lines.empty()) return Message(TextId::CoreNoDetails);
  std::string message;
  {
    message = lines.back();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (Contains(*it, "Failed to start") || Contains(*it, "failed to")) {
        message = *it;
        break;
      }
    }
  }
  if (message == kCoreTestTimeoutLine) return Message(TextId::CoreTestTimedOut);
  // The core chains causes as "outer > inner > innermost"; the innermost says what is wrong.
  if (message.size() > 2) {
    const size_t cut = message.rfind(" > ");
    if (cut != std::string::npos) message = message.substr(cut + 3);
  }
  if (Contains(message, "vless without TLS")) {
    return Message(TextId::CoreVlessWithoutTls);
  }
  if (Contains(message, "allowInsecure")) {
    return Message(TextId::CoreNoAllowInsecure);
  }
  if (Contains(message, "unknown protocol") || Contains(message, "unknown config id")) {
    return Message(TextId::CoreTooOld, TruncateUtf8(message, 120));
  }
  return TruncateUtf8(message, 220);
}

}  // namespace velmora
