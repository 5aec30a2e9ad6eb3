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

#include "loopback_farm.h"
#include "net/ping.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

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

// Args: node count, 1 batched / 0 one core per node, list: 0 all live, 1 mixed (30 % silent,
// 5 % refused), 2 silent (30 % silent, none refused: the time-outs alone, without halving).
void BM_PingAllRealDelay(benchmark::State& state) {
  bench::LoopbackFarm farm;
  if (!farm.Error().empty()) {
    state.SkipWithError(farm.Error().c_str());
    return;
  }
  const int count = static_cast<int>(state.range(0));
  const bool batched = state.range(1) != 0;
  const bool mixed = state.range(2) == 1;
  const bool silent = state.range(2) != 0;
  RealDelayPing ping(PingContext{farm.CorePath(), farm.ProbeDir(), 0, nullptr});
  std::vector<PingTarget> targets;
  int expected_failures = 0;
  for (int i = 0; i < count; ++i) {
    std::string key = farm.LiveKey(i);
    if (mixed && i % 20 == 7) {
      key = bench::LoopbackFarm::RefusedKey(i);
      ++expected_failures;
    } else if (silent && i % 10 < 3) {
      key = farm.SilentKey(i);
      ++expected_failures;
    }
    targets.push_back(PingTarget{"127.0.0.1", farm.FarPort(), false, key});
  }
  for (auto _ : state) {
    state.counters["time_wait_at_start"] = bench::LoopbackFarm::SettleTimeWait();
    auto one_start = Clock::now();
    const int one = ping.Measure(PingTarget{"127.0.0.1", farm.FarPort(), false, farm.LiveKey(count)});
    const double one_ms = MsSince(one_start);
    const bench::LoopbackFarm::CpuTimes cpu_before = bench::LoopbackFarm::ReadCpuTimes();
    auto start = Clock::now();
    const int failed = MeasureAll(ping, targets, batched);
    const double total_ms = MsSince(start);
    state.counters["host_steal_pct"] =
        bench::LoopbackFarm::StealPercent(cpu_before, bench::LoopbackFarm::ReadCpuTimes());
    state.SetIterationTime(total_ms / 1000.0);
    state.counters["one_core_and_node_ms"] = one_ms;
    state.counters["one_node_latency_ms"] = one;
    state.counters["total_ms"] = total_ms;
    state.counters["ratio_to_one"] = total_ms / one_ms;
    // One core per node, MaxParallel at a time, at the cost of the lone measurement above.
    if (!batched) state.counters["single_ideal_ms"] = count * one_ms / ping.MaxParallel();
    state.counters["failed"] = failed;
    state.counters["expected_failed"] = expected_failures;
  }
}
BENCHMARK(BM_PingAllRealDelay)
    ->ArgNames({"nodes", "batched", "list"})
    ->Args({30, 0, 0})
    ->Args({100, 1, 0})
    ->Args({100, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({100, 1, 1})
    ->Args({100, 0, 1})
    ->Args({1000, 1, 1})
    ->Args({100, 1, 2})
    ->Args({1000, 1, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace velmora
