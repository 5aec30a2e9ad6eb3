// The quick checks of a latency run's failed nodes: how much later than the run's last result the
// last verdict comes, for 300 failed nodes of a run of 1,000, all arriving at the run's end (the
// worst case: nothing overlaps the run). The bound is one TLS time-out per 16 failed nodes;
// the run fails (SkipWithError) past it. Lists: 0 all silent (every check lasts its whole bound),
// 1 mixed (a third each closed, silent, and reset on the server name).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "net/quick_checks.h"
#include "platform/tcp_socket.h"
#include "support/tls_far_end.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

std::string Key(int port, const std::string& sni, int i) {
  return "trojan://pw" + std::to_string(i) + "@127.0.0.1:" + std::to_string(port) + "?security=tls&sni=" + sni +
         "#n" + std::to_string(i);
}

void BM_QuickChecksOfFailedNodes(benchmark::State& state) {
  constexpr int kFailed = 300;
  const int tls_timeout_ms = static_cast<int>(state.range(0));
  const bool mixed = state.range(1) == 1;
  // Takes connections and never reads: every ClientHello meets silence (beyond its backlog a
  // connect meets silence too).
  platform::TcpListener silent;
  silent.Listen(0);
  test::TlsFarEnd filtering(test::FarBehaviour::kResetOnBlockedName);
  int closed = 0;
  {
    platform::TcpListener probe;
    probe.Listen(0);
    closed = probe.Port();
  }
  std::vector<std::string> keys;
  for (int i = 0; i < kFailed; ++i) {
    if (!mixed || i % 3 == 0) {
      keys.push_back(Key(silent.Port(), "quiet.example", i));
    } else if (i % 3 == 1) {
      keys.push_back(Key(closed, "closed.example", i));
    } else {
      keys.push_back(Key(filtering.Port(), test::kBlockedName, i));
    }
  }
  DoctorOptions options;
  options.tls_timeout_ms = tls_timeout_ms;
  const double bound_ms = ((kFailed + QuickChecks::kParallel - 1) / QuickChecks::kParallel) * double(tls_timeout_ms);
  double worst_ms = 0;
  for (auto _ : state) {
    QuickChecks checks(options);
    std::mutex mutex;
    std::condition_variable all_done;
    int done = 0;
    const Clock::time_point run_end = Clock::now();
    for (const std::string& key : keys) {
      checks.Check(key, Settings{}, [&](const std::string&, const DoctorReport&) {
        std::lock_guard<std::mutex> lock(mutex);
        if (++done == kFailed) all_done.notify_all();
      });
    }
    std::unique_lock<std::mutex> lock(mutex);
    all_done.wait(lock, [&] { return done == kFailed; });
    const double extra_ms = std::chrono::duration<double, std::milli>(Clock::now() - run_end).count();
    worst_ms = std::max(worst_ms, extra_ms);
    state.SetIterationTime(extra_ms / 1000);
  }
  state.counters["extra_ms"] = worst_ms;
  state.counters["bound_ms"] = bound_ms;
  if (worst_ms > bound_ms) state.SkipWithError("the verdicts came later than the bound");
}
BENCHMARK(BM_QuickChecksOfFailedNodes)->Args({300, 0})->Args({300, 1})->Args({3000, 1})->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace velmora
