// The tunnel core's own traffic counters: read from the JSON its metrics service serves on
// loopback (/debug/vars), never estimated.
#pragma once
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

namespace velmora {

// Bytes the core has carried through the node since it started: uplink (sent) and downlink
// (received) of the outbound tagged "proxy".
struct CoreTraffic {
  uint64_t up = 0;
  uint64_t down = 0;
};

// The counters of a /debug/vars document. Nothing when the document is not JSON or has no
// "stats" object (the core does not count). With stats on, a counter the core has not made yet
// (nothing went through the node so far) reads 0; one that is not a non-negative whole number
// makes the reading unknown.
std::optional<CoreTraffic> ParseCoreTraffic(std::string_view vars);

// One GET of http://127.0.0.1:port/debug/vars, direct (never through a proxy), bounded by
// timeout_ms; nothing without a 200 answer or without counters in it.
std::optional<CoreTraffic> ReadCoreTraffic(int port, uint32_t timeout_ms, std::stop_token stop = {});

}  // namespace velmora
