// TCP and ICMP latency providers, AutoPing and the provider factory.
#include "net/ping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/icmp.h"

namespace velmora {
namespace {

// Times a server directly, by TCP connect or ICMP echo, and keeps the smallest of up to three
// samples. Both paths resolve the host once through ResolveTarget before the first sample, so name
// lookup is not part of the measured time. AutoPing only chooses between the two paths, and the
// factory turns the configured method into a provider.
constexpr int kTcpAttempts = 3;
constexpr int kTcpTimeoutMs = 2000;
constexpr int kIcmpAttempts = 3;
constexpr int kIcmpTimeoutMs = 1500;

// Rounds down but not below 1: 7.9 gives 7 and 0.4 gives 1. Callers must drop negative results
// first, or a failure would become 1 ms.
int WholeMs(double ms) {
  int whole = static_cast<int>(std::floor(ms));
  return whole < 1 ? 1 : whole;
}

}  // namespace

bool ResolveTarget(const PingTarget& target, int port, platform::SocketAddress& out) {
  const std::string& host = target.host;
  // These hosts would time this machine instead of a node.
  if (host.empty() || host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "0.0.0.0") return false;
  return platform::ResolveAddress(host, port, out);
}

int TcpPing::Measure(const PingTarget& target, std::stop_token stop) {
  if (target.port < 1 || target.port > 65535) return -1;
  platform::SocketAddress address;
  if (!ResolveTarget(target, target.port, address)) return -1;
  int best = -1;
  for (int attempt = 0; attempt < kTcpAttempts && !stop.stop_requested(); ++attempt) {
    double ms = platform::TimedConnect(address, kTcpTimeoutMs);
    if (ms < 0) {
      if (attempt == 0) return -1;  // no answer at all: do not spend two more time-outs
      // A later failure loses only its own sample: 30, failure, 25 still gives 25.
      continue;
    }
    int value = WholeMs(ms);
    if (best < 0 || value < best) best = value;
  }
  return best;
}

int IcmpPing::Measure(const PingTarget& target, std::stop_token stop) {
  platform::SocketAddress address;
  // ICMP has no ports, so 0 is passed.
  if (!ResolveTarget(target, 0, address)) return -1;
  const std::string_view payload(kIcmpPayload, std::strlen(kIcmpPayload));
  int best = -1;
  for (int attempt = 0; attempt < kIcmpAttempts && !stop.stop_requested(); ++attempt) {
    double ms = platform::IcmpEcho(address, payload, kIcmpTimeoutMs);
    // Unlike TCP, a lost first echo does not end the loop, so a silent host can take three
    // time-outs, 4500 ms.
    if (ms < 0) continue;
    int value = WholeMs(ms);
    if (best < 0 || value < best) best = value;
  }
  return best;
}

int AutoPing::Measure(const PingTarget& target, std::stop_token stop) {
  // A UDP server has no TCP listener whose handshake could be timed.
  return target.udp ? icmp_.Measure(target, stop) : tcp_.Measure(target, stop);
}

PingProviderPtr MakePingProvider(std::string_view ping_method, const PingContext& context) {
  if (ping_method == "tcp") return std::make_shared<TcpPing>();
  if (ping_method == "icmp") return std::make_shared<IcmpPing>();
  if (ping_method == "real") return std::make_shared<RealDelayPing>(context);
  return std::make_shared<AutoPing>();
}

}  // namespace velmora
