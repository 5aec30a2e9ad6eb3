// The connection manager: one thread that owns the tunnel. It takes the newest command (connect or
// disconnect), writes and tests the core's configuration, starts the core, waits for its port,
// sets the system proxy, watches the core every 500 ms, probes the tunnel every 5 s, and reports
// everything as ConnEvents through a thread-safe callback.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/texts.h"
#include "core/core_location.h"
#include "core/core_process.h"
#include "core/local_ports.h"
#include "keys/settings.h"
#include "platform/shutdown_delay.h"

namespace velmora {

class EventLog;
class SystemProxy;

struct ConnectRequest {
  std::string url;   // the node's key
  std::string name;  // the node's alias when set, else its name
  Settings settings;  // shape the document; game_mode runs the core at high priority and
                      // url_target picks the test URL of the health probes
};

// Restarted: the core of a connected tunnel was started again on the same node (after a wake-up
// or a network change); latency_ms then holds how long the restart took.
// ProxyNotSet follows Connected or Restarted (same attempt) when the system proxy was asked for and
// could not be set on this desktop (no settings store it knows, or the store refused): the tunnel
// runs, but only programs pointed at its address (the event's text, "127.0.0.1:PORT") use it.
enum class ConnEventKind {
  Connected = 0,
  Failed = 1,
  Disconnected = 2,
  CoreLost = 3,
  Probe = 4,
  Restarted = 5,
  ProxyNotSet = 6,
};

struct ConnEvent {
  ConnEventKind kind = ConnEventKind::Connected;
  uint64_t attempt = 0;
  Message text;  // Connected: the node's name; Failed, Disconnected, CoreLost: what happened
  int32_t latency_ms = -1;
  int32_t failures = 0;
  // Failed only: the node itself is at fault (the core refused its configuration), as opposed
  // to a failure on our side (no core, no free port, config not writable, core not started).
  bool node_at_fault = false;
};

enum class ManagerState { Idle = 0, Connecting = 1, Connected = 2, Stopping = 3 };

using ConnEventCallback = std::function<void(const ConnEvent&)>;
// One health probe through the tunnel's local HTTP port: latency in ms, or -1. A stop request
// (the manager closing) should end it early.
using TunnelProbe = std::function<int(int port, int url_target, uint32_t timeout_ms, std::stop_token stop)>;

// The core's connection document in the data directory; it holds the node's credentials and
// exists only while a tunnel does.
inline constexpr const char kCoreConfigFileName[] = "config.json";

inline constexpr int kWatchIntervalMs = 500;
inline constexpr int kProbeIntervalMs = 5000;
inline constexpr int kProbeTimeoutMs = 2000;
// The core's HTTP port must accept within about 3 s of the start; it is polled every 5 ms.
inline constexpr int kReadinessBoundMs = 3000;
inline constexpr int kReadinessPollMs = 5;
// How long a restart waits for the stopped core's ports to be free before it takes others.
inline constexpr int kPortReleaseWaitMs = 500;
inline constexpr int kPortReleasePollMs = 20;

// What the owner may set for a manager: the client leaves the defaults (its ports, the constants
// above); tests give each process its own ports and shorten the waits.
struct ManagerOptions {
  LocalPortPlan ports = CurrentPortPlan();
  int watch_interval_ms = kWatchIntervalMs;
  int probe_interval_ms = kProbeIntervalMs;
  int probe_timeout_ms = kProbeTimeoutMs;
  int readiness_bound_ms = kReadinessBoundMs;
  int readiness_poll_ms = kReadinessPollMs;
};

// What the system's list of shutdown inhibitors says of ours (Linux).
inline constexpr const char kShutdownDelayWhy[] = "Puts your system proxy settings back before the system goes down";

class ConnectionManager {
 public:
  // Starts the manager thread, which first checks the core's capabilities. `proxy` may be null:
  // then the system proxy is never touched. `probe` measures the tunnel every 5 s; the owner
  // supplies it (the client passes the HTTP probe through the tunnel's port).
  // The core is looked for in core_search's order at every connect, so a core put in place while
  // the client runs is found; the core_dir form looks only at core_dir/xray.
  ConnectionManager(CoreSearch core_search, std::filesystem::path data_dir, EventLog* log, SystemProxy* proxy,
                    ConnEventCallback callback, TunnelProbe probe, ManagerOptions options = {});
  ConnectionManager(const std::filesystem::path& core_dir, std::filesystem::path data_dir, EventLog* log,
                    SystemProxy* proxy, ConnEventCallback callback, TunnelProbe probe, ManagerOptions options = {});
  ~ConnectionManager();  // Close()
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // Replaces any pending command; returns the attempt number of this connect.
  uint64_t RequestConnect(const ConnectRequest& request);
  void RequestDisconnect();
  // Starts the connected tunnel's core again on the same node and the same ports (others only
  // when those were taken meanwhile), the system proxy left ours, then probes at once with the
  // failure count reset; reported as Restarted, or Failed when the core does not come back. A
  // pending connect or disconnect wins: then nothing is restarted.
  void RequestRestart();
  // While paused no probe starts and a probe in flight reports nothing (the machine sleeps, or
  // the network is coming back); a restart ends the pause.
  void PauseProbes(bool paused);
  // Stops the thread, then the tunnel (core ended, proxy restored). Not from the manager thread.
  void Close();

  // The core a connect would use now: the first place of the search that holds one, else the
  // first place.
  std::filesystem::path CorePath() const;
  const CoreSearch& Search() const { return core_search_; }
  const ManagerOptions& Options() const { return options_; }
  int ActivePort() const { return active_port_.load(); }
  // Where the connected tunnel's core serves its traffic counters (http://127.0.0.1:PORT/debug/vars);
  // 0 while there is no tunnel or its document asks for none.
  int MetricsPort() const { return metrics_port_.load(); }
  ManagerState State() const { return shared_->state.load(); }
  uint64_t CurrentAttempt() const { return shared_->current_attempt.load(); }
  // The core's process id while one runs (tests and diagnostics); read on the manager thread's
  // behalf, so only meaningful between events.
  long CoreProcessId() const { return core_pid_.load(); }

 private:
  // What the probe thread shares with the manager thread.
  struct Shared {
    std::atomic<ManagerState> state{ManagerState::Idle};
    std::atomic<uint64_t> current_attempt{0};
    std::atomic<bool> probe_busy{false};
    std::atomic<int32_t> probe_failures{0};
    std::atomic<bool> probes_paused{false};
    ConnEventCallback callback;
    TunnelProbe probe;
  };
  struct Command {
    int kind = 0;  // 0 connect, 1 disconnect, 2 restart
    ConnectRequest request;
    uint64_t attempt = 0;
  };

  void ManagerLoop();
  void DoConnect(ConnectRequest request, uint64_t attempt);
  void DoRestart(uint64_t attempt);
  // Writes the document for request on these ports, tests it when asked, starts the core and
  // waits for its HTTP port. False after FailConnect.
  bool LaunchCore(const std::filesystem::path& core, const ConnectRequest& request, const InboundPorts& ports,
                  bool test_first, uint64_t attempt);
  // The counters' port beside the tunnel's two (0: none, when the core refuses them or no port is free).
  int ChooseMetricsPort(int http_port, int socks_port) const;
  // The tunnel is up on http_port: the proxy is ours (when asked for), the state Connected, the
  // failure count 0, a probe starts now. False when the system proxy was asked for and could not
  // be set; ReportProxyNotSet then says so.
  bool EnterConnected(const ConnectRequest& request, const InboundPorts& ports, bool apply_proxy);
  void ReportProxyNotSet(uint64_t attempt, int http_port);
  void FailConnect(uint64_t attempt, const Message& message, bool node_at_fault = false);
  void DoDisconnect(bool notify);
  // Stops the core and puts the system proxy back; the manager is Idle afterwards.
  void StopCoreAndRestoreProxy();
  // The same without passing through Stopping first (a connect that failed): the core stopped,
  // its configuration removed, the proxy restored, no active port, Idle.
  void ReleaseCore();
  void Watch();
  void StartProbe();
  void Emit(const ConnEvent& event);
  void Log(const Message& message);
  void RestoreProxy();
  void RemoveCoreConfig();
  // The system announced its shutdown while our proxy is in force (a thread of the delay's own).
  void OnSystemShutdown();

  const CoreSearch core_search_;
  const std::filesystem::path data_dir_;
  const ManagerOptions options_;
  EventLog* const log_;
  SystemProxy* const proxy_;
  std::shared_ptr<Shared> shared_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Command> queue_;
  bool stop_ = false;
  bool closing_ = false;

  CoreProcess core_;
  std::atomic<int> active_port_{0};
  std::atomic<int> metrics_port_{0};
  int active_socks_port_ = 0;  // manager thread only
  int active_metrics_port_ = 0;  // manager thread only: the document's, kept for a restart
  bool core_counts_traffic_ = true;  // manager thread only: the capability check's answer
  std::atomic<uint64_t> next_attempt_{1};
  std::atomic<long> core_pid_{0};
  ConnectRequest active_request_;
  std::chrono::steady_clock::time_point next_probe_;
  // The health probe in flight, at most one; started and joined by the manager thread, stopped
  // and joined by Close once the manager thread has ended.
  std::jthread probe_thread_;
  std::thread thread_;
  // Held while a proxy of ours is in force, so that a shutdown waits until the user's settings are
  // back; taken and released by the manager thread (and by Close once that thread has ended).
  platform::ShutdownDelay shutdown_delay_;
};

}  // namespace velmora
