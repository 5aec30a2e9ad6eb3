// Reading the core's counters: one loopback GET and the two members of its stats document.
#include "net/core_traffic.h"

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "keys/user_rules.h"
#include "net/http_client.h"

namespace velmora {
namespace {

// The document also carries the runtime's memory statistics (a few KB); the bound only keeps a
// stray answer from growing without end.
constexpr size_t kMaxVarsBytes = 4 << 20;

// stats.outbound.<tag>.<direction>: 0 when the counter is not there, nothing when it is not a
// whole number of bytes.
std::optional<uint64_t> Counter(const nlohmann::json& outbound, const char* direction) {
  const auto it = outbound.find(direction);
  if (it == outbound.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

}  // namespace

std::optional<CoreTraffic> ParseCoreTraffic(std::string_view vars) {
  const nlohmann::json doc = nlohmann::json::parse(vars, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto stats = doc.find("stats");
  if (stats == doc.end() || !stats->is_object()) return std::nullopt;
  CoreTraffic traffic;
  const auto outbounds = stats->find("outbound");
  if (outbounds == stats->end()) return traffic;
  if (!outbounds->is_object()) return std::nullopt;
  const auto proxy = outbounds->find(kRuleProxy);
  if (proxy == outbounds->end()) return traffic;
  if (!proxy->is_object()) return std::nullopt;
  const std::optional<uint64_t> up = Counter(*proxy, "uplink");
  const std::optional<uint64_t> down = Counter(*proxy, "downlink");
  if (!up || !down) return std::nullopt;
  traffic.up = *up;
  traffic.down = *down;
  return traffic;
}

std::optional<CoreTraffic> ReadCoreTraffic(int port, uint32_t timeout_ms, std::stop_token stop) {
  if (port <= 0) return std::nullopt;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/debug/vars";
  request.timeout_ms = timeout_ms;
  request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  request.stop = std::move(stop);
  request.max_body_bytes = kMaxVarsBytes;
  const HttpResponse response = HttpGet(request);
  if (!response.ok || response.status != 200 || response.body_cut) return std::nullopt;
  return ParseCoreTraffic(response.body);
}

}  // namespace velmora
