// RealDelayPing: an HTTP request through a short-lived core that connects through the node, so
// the whole proxy chain is timed; its probe port counter; and the tunnel probe ProbeThroughProxy.
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/core_process.h"
#include "core/local_ports.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/ping.h"
#include "platform/file_io.h"

namespace velmora {
namespace {

constexpr int kProbePortFirst = 21080;
constexpr int kProbePortLast = 22980;
constexpr int kProbePortTries = 400;
constexpr int kProbePortFallbackStart = 23000;
constexpr int kReadyBoundMs = 1500;
constexpr int kReadyPollMs = 5;
constexpr uint32_t kRealDelayTimeoutMs = 2000;

std::string LocalProxy(int port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

int NextProbePort() {
  static std::mutex mutex;
  static int counter = kProbePortFirst;
  std::lock_guard<std::mutex> lock(mutex);
  for (int i = 0; i < kProbePortTries; ++i) {
    int candidate = counter;
    counter = counter + 1 > kProbePortLast ? kProbePortFirst : counter + 1;
    if (IsLocalPortFree(candidate)) return candidate;
  }
  return FindFreeLocalPort(kProbePortFallbackStart, 0);
}

int RealDelayPing::Measure(const PingTarget& target, std::stop_token stop) {
  std::string error;
  std::optional<ParsedNode> node = ParseKey(target.url, error);
  if (!node) return -1;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(context_.core_path, ec)) return -1;

  const int port = NextProbePort();
  if (port <= 0) return -1;
  const std::filesystem::path config = context_.probe_dir / ("probe_single_" + std::to_string(port) + ".json");
  // The file holds the node's credentials: written private to the user.
  std::string text = BuildProbeConfig(*node, port).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  int result = -1;
  if (!stop.stop_requested() && platform::WriteFileDurably(config, text)) {
    CoreProcess core;
    std::string start_error;
    if (core.Start(context_.core_path, config, false, nullptr, start_error)) {
      // Polled every few milliseconds up to the bound: the probe starts as soon as the core listens.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyBoundMs);
      while (!stop.stop_requested() && core.IsRunning() && !CanConnectLocal(port, kReadyPollMs) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPollMs));
      }
      if (core.IsRunning() && !stop.stop_requested()) {
        const Endpoints endpoints = CurrentEndpoints();
        result = MeasureUrlLatency(TestUrlAt(endpoints, context_.url_target).url, LocalProxy(port), kRealDelayTimeoutMs,
                                   stop);
      }
    }
    core.Stop();
  }
  std::filesystem::remove(config, ec);
  return result;
}

int ProbeThroughProxy(int port, int url_target, uint32_t timeout_ms, std::stop_token stop) {
  if (port <= 0 || !CanConnectLocal(port, 20)) return -1;
  const Endpoints endpoints = CurrentEndpoints();
  const int first = url_target == 1 ? 1 : 0;
  for (int index : {first, 1 - first}) {
    if (stop.stop_requested()) return -1;
    int ms = MeasureUrlLatency(endpoints.test_urls[static_cast<size_t>(index)].url, LocalProxy(port), timeout_ms, stop);
    if (ms >= 0) return ms;
  }
  return -1;
}

}  // namespace velmora
