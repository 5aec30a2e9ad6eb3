// Connect latency on loopback (RequestConnect to the Connected event) next to the bare time of
// the same core doing the same work by hand: its configuration test plus its start until the HTTP
// port accepts. Uses the v2ray stand-in core of the test fixtures (Linux release build with tests).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/event_log.h"
#include "connection/connection_manager.h"
#include "core/core_process.h"
#include "core/local_ports.h"
#include "platform/child_process.h"
#include "platform/paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// <build>/bench/velmora_bench -> <build>/tests/fixtures.
fs::path FixtureDir() { return platform::ExecutableDir().parent_path() / "tests" / "fixtures"; }

struct Scratch {
  Scratch() {
    dir = fs::temp_directory_path() / ("velmora-bench-" + std::to_string(platform::CurrentProcessId()));
    fs::create_directories(dir / "core");
    fs::create_directories(dir / "data");
    fs::copy_file(FixtureDir() / "v2ray_adapter", dir / "core" / "xray", fs::copy_options::overwrite_existing);
    for (const char* name : {"geosite.dat", "geoip.dat"}) {
      fs::copy_file(FixtureDir() / "geodata" / name, dir / "core" / name, fs::copy_options::overwrite_existing);
    }
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The core's own test of config.json, then a run of it until its HTTP port accepts.
double BareCoreMs(const fs::path& core, const fs::path& config, int port) {
  auto start = Clock::now();
  std::string output;
  if (!Test(core, config, output)) return -1;
  CoreProcess process;
  std::string error;
  if (!process.Start(core, config, false, nullptr, error)) return -1;
  while (!CanConnectLocal(port, 5)) {
    if (!process.IsRunning() || Clock::now() - start > std::chrono::seconds(10)) return -1;
  }
  double ms = Ms(Clock::now() - start);
  process.Stop();
  return ms;
}

void BM_ConnectLatency(benchmark::State& state) {
  if (!fs::exists("/usr/bin/v2ray") || !fs::exists(FixtureDir() / "v2ray_adapter")) {
    state.SkipWithError("needs /usr/bin/v2ray and the test fixtures (build with tests)");
    return;
  }
  Scratch scratch;
  EventLog log;
  std::mutex mutex;
  std::condition_variable changed;
  int connected = 0;
  int disconnected = 0;
  ConnectionManager manager(
      scratch.dir / "core", scratch.dir / "data", &log, nullptr,
      [&](const ConnEvent& e) {
        std::lock_guard<std::mutex> lock(mutex);
        connected += e.kind == ConnEventKind::Connected;
        disconnected += e.kind == ConnEventKind::Disconnected;
        if (e.kind == ConnEventKind::Failed) connected = -1000;
        changed.notify_all();
      },
      [](int, int, uint32_t, std::stop_token) { return 1; });
  ConnectRequest request;
  request.url = "vless://5f0e2a97-1c3b-47e9-9a6d-0b7c5e2f4a19@127.0.0.1:9?encryption=none&security=none#Bench";
  request.name = "Bench";
  double connect_total = 0, bare_total = 0;
  int rounds = 0;
  for (auto _ : state) {
    int want;
    {
      std::lock_guard<std::mutex> lock(mutex);
      want = connected + 1;
    }
    auto start = Clock::now();
    manager.RequestConnect(request);
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return connected >= want || connected < 0; });
      if (connected < want) {
        state.SkipWithError(("connect failed: " + log.JoinedText(true)).c_str());
        break;
      }
    }
    double connect_ms = Ms(Clock::now() - start);
    state.SetIterationTime(connect_ms / 1000.0);

    const int port = manager.ActivePort();
    // The manager removes config.json when the tunnel ends (it holds the node's credentials):
    // the bare run works on a copy taken while the tunnel is up.
    const fs::path bare_config = scratch.dir / "bare.json";
    std::error_code copy_error;
    fs::copy_file(scratch.dir / "data" / "config.json", bare_config, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) {
      state.SkipWithError(("no config.json while connected: " + copy_error.message()).c_str());
      break;
    }
    int want_down;
    {
      std::lock_guard<std::mutex> lock(mutex);
      want_down = disconnected + 1;
    }
    manager.RequestDisconnect();
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return disconnected >= want_down; });
    }
    double bare_ms = BareCoreMs(scratch.dir / "core" / "xray", bare_config, port);
    if (bare_ms < 0) {
      state.SkipWithError("the bare core run failed");
      break;
    }
    connect_total += connect_ms;
    bare_total += bare_ms;
    ++rounds;
  }
  if (rounds > 0) {
    state.counters["connect_ms"] = connect_total / rounds;
    state.counters["bare_core_ms"] = bare_total / rounds;
    state.counters["ratio"] = connect_total / bare_total;  // target: at most 2
  }
}
BENCHMARK(BM_ConnectLatency)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
