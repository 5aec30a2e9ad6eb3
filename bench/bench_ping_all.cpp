// Ping-all by real delay on loopback through the v2ray stand-in core: a list measured in batches
// (one core per batch) against the same list measured one node per core, beside the baseline of
// one core start plus one node's measurement. Mixed lists hold nodes whose far end takes the TCP
// connection and never answers, and nodes whose outbound the core refuses (an unknown cipher).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/local_ports.h"
#include "net/endpoints.h"
#include "net/ping.h"
#include "platform/tcp_socket.h"
#include "support/core_fixtures.h"
#include "support/loopback_http.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

constexpr char kUuid[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

std::string VlessKey(int port, int n) {
  return "vless://" + std::string(kUuid) + "@127.0.0.1:" + std::to_string(port) + "?security=none&type=tcp#N" +
         std::to_string(n);
}

// Measures every target as a ping-all run does: MaxParallel workers taking the next batch (or
// the next single node); returns how many got -1.
int MeasureAll(RealDelayPing& ping, const std::vector<PingTarget>& targets, bool batched) {
  std::atomic<int> failed{0};
  std::atomic<size_t> next{0};
  const size_t unit = batched ? ping.BatchSize() : 1;
  auto worker = [&] {
    for (size_t first = next++ * unit; first < targets.size(); first = next++ * unit) {
      const std::vector<PingTarget> part(targets.begin() + static_cast<long>(first),
                                         targets.begin() + static_cast<long>(std::min(first + unit, targets.size())));
      if (batched) {
        ping.MeasureBatch(part, [&](size_t, int ms) { failed += ms < 0; });
      } else {
        failed += ping.Measure(part[0]) < 0;
      }
    }
  };
  std::vector<std::jthread> workers;
  for (int w = 0; w < ping.MaxParallel(); ++w) workers.emplace_back(worker);
  workers.clear();  // joins
  return failed.load();
}

// Args: node count, 1 batched / 0 one core per node, 1 mixed list (30 % silent, 5 % refused).
void BM_PingAllRealDelay(benchmark::State& state) {
  if (!test::HaveV2rayCore()) {
    state.SkipWithError("the v2ray stand-in core is missing");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  const bool batched = state.range(1) != 0;
  const bool mixed = state.range(2) != 0;
  test::TempDir temp;
  test::LoopbackHttpServer target;
  test::WriteFileBytes(temp / "endpoints.json", R"({"test_urls":[{"url":")" + target.Url("/generate_204") +
                                                     R"("},{"url":")" + target.Url("/generate_204") + R"("}]})");
  test::SetEnv(kEndpointsEnvVar, (temp / "endpoints.json").string());

  const int far_port = test::UnusedLoopbackPort();
  nlohmann::json far = {
      {"log", {{"loglevel", "none"}}},
      {"inbounds", {{{"listen", "127.0.0.1"}, {"port", far_port}, {"protocol", "vless"},
                     {"settings", {{"clients", {{{"id", kUuid}}}}, {"decryption", "none"}}}}}},
      {"outbounds", {{{"protocol", "freedom"}}}}};
  test::WriteFileBytes(temp / "far.json", far.dump());
  test::ToolProcess far_end;
  if (!far_end.Start({"/usr/bin/v2ray", "-config", (temp / "far.json").string()}) ||
      !test::WaitUntil([&] { return CanConnectLocal(far_port, 50); }, 5000)) {
    state.SkipWithError("the far end did not start");
    return;
  }
  // A listener that is never accepted from: the kernel completes the handshakes (up to its
  // backlog) and nothing is ever said, so each request through it waits out its time-out.
  platform::TcpListener silent;
  const int silent_port = test::UnusedLoopbackPort();
  if (!silent.Listen(silent_port)) {
    state.SkipWithError("no silent listener");
    return;
  }

  std::filesystem::create_directories(temp / "probe");
  RealDelayPing ping(PingContext{test::MakeV2rayCore(temp / "app"), temp / "probe", 0, nullptr});
  std::vector<PingTarget> targets;
  int expected_failures = 0;
  for (int i = 0; i < count; ++i) {
    std::string key = VlessKey(far_port, i);
    if (mixed && i % 20 == 7) {
      key = "ss://" + Base64Encode("rc4-md5:pw") + "@127.0.0.1:8388#Refused" + std::to_string(i);
      ++expected_failures;
    } else if (mixed && i % 10 < 3) {
      key = VlessKey(silent_port, i);
      ++expected_failures;
    }
    targets.push_back(PingTarget{"127.0.0.1", far_port, false, key});
  }
  for (auto _ : state) {
    auto one_start = Clock::now();
    const int one = ping.Measure(PingTarget{"127.0.0.1", far_port, false, VlessKey(far_port, -1)});
    const double one_ms = MsSince(one_start);
    auto start = Clock::now();
    const int failed = MeasureAll(ping, targets, batched);
    const double total_ms = MsSince(start);
    state.SetIterationTime(total_ms / 1000.0);
    state.counters["one_core_and_node_ms"] = one_ms;
    state.counters["one_node_latency_ms"] = one;
    state.counters["total_ms"] = total_ms;
    state.counters["ratio_to_one"] = total_ms / one_ms;
    state.counters["failed"] = failed;
    state.counters["expected_failed"] = expected_failures;
  }
  test::SetEnv(kEndpointsEnvVar, "");
}
BENCHMARK(BM_PingAllRealDelay)
    ->ArgNames({"nodes", "batched", "mixed"})
    ->Args({100, 1, 0})
    ->Args({100, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({100, 1, 1})
    ->Args({100, 0, 1})
    ->Args({1000, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace velmora
