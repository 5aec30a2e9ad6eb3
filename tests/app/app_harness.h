// A headless App for tests: its own data directory, a hand-driven interface clock, no other
// VPN client, latency measured by a scripted provider, and the frame's queue drained on demand.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "support/core_fixtures.h"
#include "support/test_paths.h"
#include "support/tunnel_harness.h"

namespace velmora::test {

// Latency by host; counts calls and the most that ran at once. With a gate closed, Measure
// waits until the gate opens or its stop is requested (bounded by 10 s).
class ScriptedPing : public IPingProvider {
 public:
  explicit ScriptedPing(int max_parallel = 4) : max_parallel_(max_parallel) {}
  int Measure(const PingTarget& target, std::stop_token stop = {}) override {
    const int now = ++running_;
    int seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      measured_.push_back(target.host);
      gate_cv_.wait_for(lock, stop, std::chrono::seconds(10),
                        [this, &target] { return open_ && held_.count(target.host) == 0; });
    }
    int latency = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // "host:port" first, then the host alone.
      if (auto it = latency_.find(target.host + ":" + std::to_string(target.port)); it != latency_.end()) {
        latency = it->second;
      } else if (auto host = latency_.find(target.host); host != latency_.end()) {
        latency = host->second;
      }
    }
    --running_;
    return latency;
  }
  int MaxParallel() const override { return max_parallel_; }

  // host is a host name or "host:port".
  void SetLatency(const std::string& host, int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    latency_[host] = ms;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
      held_.clear();
    }
    gate_cv_.notify_all();
  }
  // Measurements of host wait until Release(host).
  void Hold(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(host);
  }
  void Release(const std::string& host) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.erase(host);
    }
    gate_cv_.notify_all();
  }
  std::vector<std::string> Measured() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return measured_;
  }
  int Peak() const { return peak_.load(); }
  int Running() const { return running_.load(); }

 private:
  const int max_parallel_;
  mutable std::mutex mutex_;
  std::condition_variable_any gate_cv_;
  bool open_ = true;
  std::set<std::string> held_;
  std::map<std::string, int> latency_;
  std::vector<std::string> measured_;
  std::atomic<int> running_{0};
  std::atomic<int> peak_{0};
};

// Autostart and TUN rights as the tests script them; records what App asked for.
struct FakeSystem {
  std::mutex mutex;
  bool autostart_on = false;       // what the system reports
  bool set_autostart_works = true;
  bool set_autostart_needs_admin = false;  // a failure is the system's refusal for want of rights
  std::vector<bool> set_autostart_calls;
  bool has_rights = false;
  platform::TunRightsWay way = platform::TunRightsWay::RelaunchElevated;
  bool relaunch_works = true;
  int relaunches = 0;
  // What the grant answers; the grant waits until release_grant is set (or cancel).
  platform::GrantOutcome grant_outcome = platform::GrantOutcome::Granted;
  int grant_exit_code = 0;
  std::atomic<bool> release_grant{true};
  std::vector<std::filesystem::path> granted_cores;
  // Servers file as the relaunch found it (what the elevated copy would load).
  std::string saved_at_relaunch;
  std::filesystem::path servers_file;

  SystemOperations Operations(const std::shared_ptr<FakeSystem>& self) {
    SystemOperations ops;
    ops.is_autostart_enabled = [self] {
      std::lock_guard<std::mutex> lock(self->mutex);
      return self->autostart_on;
    };
    ops.set_autostart = [self](bool enable) {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->set_autostart_calls.push_back(enable);
      if (self->set_autostart_works) self->autostart_on = enable;
      if (self->set_autostart_works) return platform::AutostartChange::kDone;
      return self->set_autostart_needs_admin ? platform::AutostartChange::kNeedsAdmin : platform::AutostartChange::kFailed;
    };
    ops.is_running_as_admin = [self](const std::filesystem::path&) {
      std::lock_guard<std::mutex> lock(self->mutex);
      return self->has_rights;
    };
    ops.tun_rights_way = way;
    ops.relaunch_as_admin = [self] {
      std::lock_guard<std::mutex> lock(self->mutex);
      ++self->relaunches;
      self->saved_at_relaunch = ReadFileBytes(self->servers_file);
      return self->relaunch_works;
    };
    ops.grant_tun_capability = [self](const std::filesystem::path& core, std::stop_token stop) {
      while (!self->release_grant.load() && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard<std::mutex> lock(self->mutex);
      platform::GrantResult r;
      r.core = core;
      r.exit_code = self->grant_exit_code;
      r.outcome = stop.stop_requested() ? platform::GrantOutcome::Cancelled : self->grant_outcome;
      self->granted_cores.push_back(core);
      if (r.outcome == platform::GrantOutcome::Granted) self->has_rights = true;
      return r;
    };
    ops.manual_grant_command = [](const std::filesystem::path& core) { return "sudo setcap X " + core.string(); };
    return ops;
  }
};

// The doctor of a test's App never asks the machine's resolver: names are not found, addresses
// stand for themselves (the quick checks of failed nodes run in every test that measures).
inline DoctorOptions LoopbackDoctor() {
  DoctorOptions options;
  options.resolve = [](const std::string& host, int port, std::vector<platform::SocketAddress>& out) {
    platform::SocketAddress address;  // any dotted IPv4 text parses there
    const bool literal = platform::LoopbackAddress(host, port, address) || host.find(':') != std::string::npos;
    if (!literal && host != "localhost") return platform::ResolveOutcome::kNotFound;
    return platform::ResolveAll(host, port, out);
  };
  return options;
}

struct HarnessOptions {
  std::filesystem::path exe_dir;  // empty: the temp directory (no core there)
  std::vector<std::string> running;  // process names the conflict test sees
  std::string foreign_proxy;         // name of a foreign system proxy, or empty
  std::filesystem::path endpoints;   // endpoints override file; empty: all at a closed port
  bool real_pings = false;           // latency runs use the client's own providers, not ScriptedPing
  size_t save_wait_max_nodes = AppOptions{}.save_wait_max_nodes;
  size_t panel_measures_all_max_nodes = AppOptions{}.panel_measures_all_max_nodes;
  int route_wait_ms = 20000;         // the wake-up's bound on the wait for a default route
  size_t list_after_start_min_bytes = AppOptions{}.list_after_start_min_bytes;
  ManagerOptions tunnel;             // the tunnel's ports and waits: this process's range, real waits
  // Subscriptions refresh by themselves on TickSubscriptions (off: a test's stored link is never
  // fetched behind its back), on the harness's wall clock.
  bool refresh_subscriptions = false;
  DoctorOptions doctor = LoopbackDoctor();  // the doctor's resolver and bounds (dialog, quick checks)
};

// Stands in for the system's sleep and network watch: the test fires the events itself.
class InjectedSystemEvents {
 public:
  std::unique_ptr<platform::SystemEventWatch> Watch(platform::SystemEventCallback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
    return std::make_unique<platform::SystemEventWatch>();
  }
  // As the watch's own thread would: the App gets it through its queue.
  void Fire(platform::SystemEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (callback_) callback_(event);
  }
  std::atomic<bool> route{true};  // a default route exists

 private:
  std::mutex mutex_;
  platform::SystemEventCallback callback_;
};

// Makes the client read its endpoints from file (the override every remote address goes through).
inline void SetEndpointsFile(const std::filesystem::path& file) { SetEnv("VELMORA_ENDPOINTS", file.string()); }

inline const std::filesystem::path& LoopbackEndpointsFile() {
  static TempDir dir;
  static const std::filesystem::path file = [] {
    const std::filesystem::path f = dir / "endpoints.json";
    WriteFileBytes(f, R"({"manifest_url":"http://127.0.0.1:9/version.json",)"
                      R"("test_urls":[{"url":"http://127.0.0.1:9/generate_204","label":"a"},)"
                      R"({"url":"http://127.0.0.1:9/generate_204","label":"b"}],"ip_services":[],)"
                      R"("clock_urls":["http://127.0.0.1:9/","http://127.0.0.1:9/"],"dns_probe_name":"192.0.2.1",)"
                      R"("dns_check_url":"http://127.0.0.1:9/dns-query"})");
    return f;
  }();
  return file;
}

// Points every remote endpoint of the client at a closed loopback port, so that nothing an App
// starts on its own (the update check) leaves the machine.
inline void UseLoopbackEndpoints() { SetEndpointsFile(LoopbackEndpointsFile()); }

// Owns the directory, the clock and the provider, and the App built on them.
class AppHarness {
 public:
  AppHarness() = default;
  ~AppHarness() {
    ping->Open();
    if (app) {
      app->Shutdown();
      app.reset();
    }
  }

  // Writes servers.json (when text is not empty) and constructs the App.
  App& Start(const std::string& servers_json = "", HarnessOptions options = {}, bool autostart = false) {
    SetEndpointsFile(options.endpoints.empty() ? LoopbackEndpointsFile() : options.endpoints);
    std::filesystem::create_directories(dir / "data");
    if (!servers_json.empty()) WriteFileBytes(dir / "data" / "servers.json", servers_json);
    running = std::make_shared<std::vector<std::string>>(options.running);
    foreign_proxy = std::make_shared<std::string>(options.foreign_proxy);
    AppOptions o;
    o.exe_dir = options.exe_dir.empty() ? dir.path() : options.exe_dir;
    o.data_dir = dir / "data";
    o.ui_clock = [clock = clock] { return clock->load(); };
    auto procs = running;
    auto proxy = foreign_proxy;
    o.conflicts.running_processes = [procs] { return *procs; };
    o.conflicts.client_names = [] { return std::vector<std::string>{"nekoray.exe", "WireGuard.exe"}; };
    o.conflicts.foreign_system_proxy = [proxy] { return *proxy; };
    if (!options.real_pings) {
      o.ping_providers = [this](std::string_view method, const PingContext& context) -> PingProviderPtr {
        std::lock_guard<std::mutex> lock(mutex);
        methods.emplace_back(method);
        contexts.push_back(context);
        return ping;
      };
    }
    o.proxy_store = &proxy_store;
    o.save_wait_max_nodes = options.save_wait_max_nodes;
    o.panel_measures_all_max_nodes = options.panel_measures_all_max_nodes;
    o.system_events = [events = events](platform::SystemEventCallback callback) { return events->Watch(std::move(callback)); };
    o.has_default_route = [events = events] { return events->route.load(); };
    o.route_wait_ms = options.route_wait_ms;
    o.list_after_start_min_bytes = options.list_after_start_min_bytes;
    o.tunnel = options.tunnel;
    o.refresh_subscriptions = options.refresh_subscriptions;
    o.wall_clock = [wall = wall] { return wall->load(); };
    o.spread = [spread = spread](int64_t bound) { return std::min<int64_t>(spread->load(), bound); };
    o.doctor = options.doctor;
    system->servers_file = dir / "data" / "servers.json";
    o.system = system->Operations(system);
    // The core only where the test puts it: never one the machine has on PATH.
    o.core_search = CoreSearch::ForClient(o.exe_dir, o.data_dir);
    o.core_search->system_path = false;
    app = std::make_unique<App>(nullptr, 1.0f, Fonts{}, autostart, std::move(o));
    return *app;
  }

  // Runs the frame's queue until done() holds (or 10 s pass). False on time-out.
  bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      app->ui_queue->Drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool SettlePings() {
    return DrainUntil([this] { return app->pings_pending == 0; });
  }
  // What is on disk once every save handed to the writer is written.
  StoredState Stored() const {
    if (app) app->FlushSaves();
    return LoadServers(dir / "data" / "servers.json");
  }

  TempDir dir;
  MemoryProxyStore proxy_store;  // outlives the App (declared before it)
  std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(100.0);
  // Unix seconds the subscriptions' times read (a fixed day in 2026), and the spread each timed
  // refresh draws (capped at its bound).
  std::shared_ptr<std::atomic<int64_t>> wall = std::make_shared<std::atomic<int64_t>>(1780000000);
  std::shared_ptr<std::atomic<int64_t>> spread = std::make_shared<std::atomic<int64_t>>(0);
  // The provider the next latency run gets (tests may swap it between runs).
  std::shared_ptr<ScriptedPing> ping = std::make_shared<ScriptedPing>();
  // Set up before Start: the system's autostart and TUN rights.
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  // Sleep and network changes, fired by the test.
  std::shared_ptr<InjectedSystemEvents> events = std::make_shared<InjectedSystemEvents>();
  std::shared_ptr<std::vector<std::string>> running;
  std::shared_ptr<std::string> foreign_proxy;
  std::mutex mutex;
  std::vector<std::string> methods;
  std::vector<PingContext> contexts;
  std::unique_ptr<App> app;
};

}  // namespace velmora::test
