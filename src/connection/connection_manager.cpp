// The manager thread: command queue, connect with its failure texts and readiness loop,
// disconnect, the 500 ms watch of the core and the 5 s health probes.
#include "connection/connection_manager.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/event_log.h"
#include "core/core_capabilities.h"
#include "core/local_ports.h"
#include "connection/system_proxy.h"
#include "keys/config_builder.h"
#include "keys/core_diagnostics.h"
#include "keys/core_version.h"
#include "keys/share_link.h"
#include "platform/child_process.h"
#include "platform/file_io.h"
#include "platform/tun_rights.h"

namespace velmora {

ConnectionManager::ConnectionManager(const std::filesystem::path& core_dir, std::filesystem::path data_dir,
                                     EventLog* log, SystemProxy* proxy, ConnEventCallback callback, TunnelProbe probe,
                                     ManagerOptions options)
    : ConnectionManager(CoreSearch::InDirectory(core_dir), std::move(data_dir), log, proxy, std::move(callback),
                        std::move(probe), std::move(options)) {}

ConnectionManager::ConnectionManager(CoreSearch core_search, std::filesystem::path data_dir, EventLog* log,
                                     SystemProxy* proxy, ConnEventCallback callback, TunnelProbe probe,
                                     ManagerOptions options)
    : core_search_(std::move(core_search)),
      data_dir_(std::move(data_dir)),
      options_(std::move(options)),
      log_(log),
      proxy_(proxy),
      shared_(std::make_shared<Shared>()) {
  shared_->callback = std::move(callback);
  shared_->probe = std::move(probe);
  thread_ = std::thread([this] { ManagerLoop(); });
}

ConnectionManager::~ConnectionManager() { Close(); }

std::filesystem::path ConnectionManager::CorePath() const { return core_search_.Resolve(); }

uint64_t ConnectionManager::RequestConnect(const ConnectRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t attempt = next_attempt_.fetch_add(1);
  // The latest command replaces any still waiting, and a connect dropped this way gets no event. A
  // command already running is not interrupted.
  queue_.clear();
  queue_.push_back(Command{0, request, attempt});
  wake_.notify_all();
  return attempt;
}

void ConnectionManager::RequestDisconnect() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  queue_.push_back(Command{1, ConnectRequest{}, 0});
  wake_.notify_all();
}

void ConnectionManager::RequestRestart() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!queue_.empty()) return;
  queue_.push_back(Command{2, ConnectRequest{}, shared_->current_attempt.load()});
  wake_.notify_all();
}

void ConnectionManager::PauseProbes(bool paused) { shared_->probes_paused.store(paused); }

void ConnectionManager::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated call returns here, so the destructor may follow an explicit Close.
    if (closing_) return;
    closing_ = true;
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // stop_ is read only between commands, so this waits for a connect in progress. Close must not
  // be called from the callback: on the manager thread it would join itself.
  if (thread_.joinable()) thread_.join();
  // A probe in flight is cancelled and waited for: none reports after Close returns.
  if (probe_thread_.joinable()) {
    probe_thread_.request_stop();
    probe_thread_.join();
  }
  // Both threads have ended, so the core and the proxy can be handled from the caller's thread.
  StopCoreAndRestoreProxy();
}

void ConnectionManager::ManagerLoop() {
  const std::filesystem::path core = core_search_.Find();
  if (!core.empty()) {
    const CoreCapabilities found = CheckCoreCapabilities(core, data_dir_);
    CoreSupportsAllowInsecure.store(found.accepts_allow_insecure);
    KnownCoreVersion.store(found.version);
    core_counts_traffic_ = found.accepts_traffic_counters;
    if (!found.accepts_allow_insecure) Log(Message(TextId::AllowInsecureRemoved));
  }
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(options_.watch_interval_ms), [this] { return stop_ || !queue_.empty(); });
    if (stop_) {
      // Stopped here, on the thread that started it: the core dies with this thread (its
      // parent-death signal), and what it started outside its group is found only while it lives.
      lock.unlock();
      core_.Stop();
      return;
    }
    if (!queue_.empty()) {
      Command command = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (command.kind == 1) {
        DoDisconnect(true);
      } else if (command.kind == 2) {
        DoRestart(command.attempt);
      } else {
        DoConnect(std::move(command.request), command.attempt);
      }
    } else {
      lock.unlock();
      Watch();
    }
  }
}

void ConnectionManager::DoConnect(ConnectRequest request, uint64_t attempt) {
  shared_->state.store(ManagerState::Connecting);
  shared_->current_attempt.store(attempt);
  core_.Stop();
  core_pid_.store(0);
  active_port_.store(0);
  metrics_port_.store(0);

  const std::filesystem::path core = core_search_.Find();
  if (core.empty()) return FailConnect(attempt, CoreMissingMessage(core_search_));
  if (request.settings.mode == "tun" && !IsRunningAsAdmin(core)) {
    const bool core_rights = platform::HowTunRightsAreObtained() == platform::TunRightsWay::GrantCoreCapability;
    // Linux gives the rights to the core file, not to the client: the hint names that (the
    // settings button grants them without a restart), so nobody starts the whole client as root.
    return FailConnect(attempt, Message(core_rights ? TextId::TunNeedsCoreRightsMsg : TextId::TunNeedsAdminMsg));
  }
  Message parse_error;
  std::optional<ParsedNode> node = ParseKey(request.url, parse_error);
  if (!node) return FailConnect(attempt, Message(TextId::KeyNotParsed, parse_error));
  // What the installed core cannot run is not tried: the core's own refusal would say less.
  const uint32_t core_version = KnownCoreVersion.load();
  if (Message reason = CoreCannotRun(*node, core_version); !reason.empty()) {
    return FailConnect(attempt, reason, true);
  }
  if (Message reduced = CoreRunsReduced(*node, core_version); !reduced.empty()) Log(reduced);

  const int first_port = options_.ports.tunnel_http;
  const int http_port = FindFreeLocalPort(first_port, 0);
  const int socks_port = FindFreeLocalPort(first_port + 1, http_port);
  if (http_port == 0 || socks_port == 0) return FailConnect(attempt, Message(TextId::NoFreePorts));
  if (http_port != first_port) Log(Message(TextId::PortBusy, first_port, http_port));
  const InboundPorts ports{http_port, socks_port, ChooseMetricsPort(http_port, socks_port)};

  if (!LaunchCore(core, request, ports, true, attempt)) return;
  const bool proxy_set = EnterConnected(request, ports, true);
  Log(Message(TextId::ConnectedLog, request.name, http_port));
  Emit(ConnEvent{ConnEventKind::Connected, attempt, request.name, -1, 0});
  if (!proxy_set) ReportProxyNotSet(attempt, http_port);
  StartProbe();
}

void ConnectionManager::DoRestart(uint64_t attempt) {
  if (shared_->state.load() != ManagerState::Connected || attempt != shared_->current_attempt.load()) return;
  const auto started = std::chrono::steady_clock::now();
  shared_->state.store(ManagerState::Connecting);  // a probe in flight reports nothing
  core_.Stop();
  core_pid_.store(0);
  const std::filesystem::path core = core_search_.Find();
  if (core.empty()) return FailConnect(attempt, CoreMissingMessage(core_search_));
  // The same ports, so the system proxy stays right; others only when a program took them.
  // The stopped core's sockets may take a moment to close (Wine closes them just after the process
  // ends).
  int http_port = active_port_.load();
  int socks_port = active_socks_port_;
  int counters_port = active_metrics_port_;
  bool same_ports = false;
  const auto released = [&] {
    return IsLocalPortFree(http_port) && IsLocalPortFree(socks_port) &&
           (counters_port == 0 || IsLocalPortFree(counters_port));
  };
  for (int waited = 0; !(same_ports = released()) && waited < kPortReleaseWaitMs; waited += kPortReleasePollMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPortReleasePollMs));
  }
  if (!same_ports) {
    http_port = FindFreeLocalPort(options_.ports.tunnel_http, 0);
    socks_port = FindFreeLocalPort(options_.ports.tunnel_http + 1, http_port);
    if (http_port == 0 || socks_port == 0) return FailConnect(attempt, Message(TextId::NoFreePorts));
    counters_port = ChooseMetricsPort(http_port, socks_port);
  }
  const ConnectRequest request = active_request_;
  const InboundPorts ports{http_port, socks_port, counters_port};
  if (!LaunchCore(core, request, ports, false, attempt)) return;
  const bool proxy_set = EnterConnected(request, ports, !same_ports);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  Emit(ConnEvent{ConnEventKind::Restarted, attempt, request.name, static_cast<int32_t>(took.count()), 0});
  if (!proxy_set) ReportProxyNotSet(attempt, http_port);
  StartProbe();
}

int ConnectionManager::ChooseMetricsPort(int http_port, int socks_port) const {
  if (!core_counts_traffic_) return 0;
  // Above the SOCKS port, which the search put above the HTTP port.
  return FindFreeLocalPort(socks_port + 1, http_port);
}

bool ConnectionManager::LaunchCore(const std::filesystem::path& core, const ConnectRequest& request,
                                   const InboundPorts& ports, bool test_first, uint64_t attempt) {
  const int http_port = ports.http_port;
  Message parse_error;
  std::optional<ParsedNode> node = ParseKey(request.url, parse_error);
  if (!node) {
    FailConnect(attempt, Message(TextId::KeyNotParsed, parse_error));
    return false;
  }

  // Application rules need a core that matches processes; ask it once, only when there are some.
  if (std::any_of(request.settings.rules.begin(), request.settings.rules.end(),
                  [](const UserRule& r) { return r.on && IsApplicationRule(r); })) {
    Message reason;
    const bool matches = CheckCoreMatchesProcesses(core, data_dir_, &reason);
    SetCoreProcessRuleSupport({matches ? CoreAnswer::Yes : CoreAnswer::No, reason});
  }

  // The document holds the node's credentials: written private to the user.
  const std::filesystem::path config = data_dir_ / kCoreConfigFileName;
  const std::string text =
      BuildCoreConfig(*node, request.settings, ports).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!platform::WriteFileDurably(config, text)) {
    FailConnect(attempt, Message(TextId::ConfigUnwritable));
    return false;
  }

  std::string output;
  CoreTestOutcome outcome = CoreTestOutcome::NotStarted;
  Message not_started;
  if (test_first && !Test(core, config, output, &outcome, &not_started)) {
    FailConnect(attempt, ExplainTestFailure(output, outcome, not_started), outcome == CoreTestOutcome::Refused);
    return false;
  }

  Message start_error;
  EventLog* log = log_;
  CoreLineCallback on_line;
  if (log) on_line = [log](const std::string& line) { log->Log(line); };  // the core's words, verbatim
  if (!core_.Start(core, config, request.settings.game_mode, std::move(on_line), start_error)) {
    FailConnect(attempt, Message(TextId::StartFailed, start_error));
    return false;
  }
  core_pid_.store(core_.ProcessId());
  if (!core_.TieProblem().empty()) Log(Message(TextId::CoreUntied, core_.TieProblem()));

  // The port is polled every few milliseconds up to the overall bound: a refused check costs
  // only the poll step, so Connected follows the core's first accept closely.
  bool ready = false;
  const auto ready_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.readiness_bound_ms);
  while (core_.IsRunning()) {
    if (CanConnectLocal(http_port, options_.readiness_poll_ms)) {
      ready = core_.IsRunning();
      break;
    }
    if (std::chrono::steady_clock::now() >= ready_deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.readiness_poll_ms));
  }
  if (!ready) {
    FailConnect(attempt, Message(TextId::CoreExitedAtStart));
    return false;
  }
  active_socks_port_ = ports.socks_port;
  active_metrics_port_ = ports.metrics_port;
  return true;
}

bool ConnectionManager::EnterConnected(const ConnectRequest& request, const InboundPorts& ports, bool apply_proxy) {
  const int http_port = ports.http_port;
  bool proxy_set = true;
  if (proxy_ && apply_proxy) {
    if (request.settings.mode != "proxy") {
      RestoreProxy();
    } else if (proxy_->Apply("127.0.0.1:" + std::to_string(http_port), BuildBypassList(request.settings))) {
      shutdown_delay_.Hold(kShutdownDelayWhy, [this] { OnSystemShutdown(); });
    } else {
      // A desktop without a settings store we know (Xfce, LXQt, a bare window manager) takes no
      // proxy: the tunnel runs, and the user is told where to point programs.
      proxy_set = false;
    }
  }
  active_port_.store(http_port);
  metrics_port_.store(ports.metrics_port);
  active_request_ = request;
  shared_->state.store(ManagerState::Connected);
  shared_->probe_failures.store(0);
  shared_->probes_paused.store(false);
  next_probe_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.probe_interval_ms);
  return proxy_set;
}

void ConnectionManager::ReportProxyNotSet(uint64_t attempt, int http_port) {
  const std::string address = "127.0.0.1:" + std::to_string(http_port);
  Log(Message(TextId::ProxyNotSet, address));
  Emit(ConnEvent{ConnEventKind::ProxyNotSet, attempt, address, -1, 0});
}

void ConnectionManager::FailConnect(uint64_t attempt, const Message& message, bool node_at_fault) {
  ReleaseCore();
  Log(Message(TextId::ConnectError, message));
  Emit(ConnEvent{ConnEventKind::Failed, attempt, message, -1, 0, node_at_fault});
}

void ConnectionManager::StopCoreAndRestoreProxy() {
  shared_->state.store(ManagerState::Stopping);
  ReleaseCore();
}

void ConnectionManager::ReleaseCore() {
  core_.Stop();
  core_pid_.store(0);
  RemoveCoreConfig();
  RestoreProxy();
  active_port_.store(0);
  metrics_port_.store(0);
  shared_->state.store(ManagerState::Idle);
}

void ConnectionManager::DoDisconnect(bool notify) {
  StopCoreAndRestoreProxy();
  if (notify) {
    Log(Message(TextId::TunnelStopped));
    Emit(ConnEvent{ConnEventKind::Disconnected, 0, Message(TextId::Disconnected), -1, 0});
  }
}

void ConnectionManager::Watch() {
  if (shared_->state.load() != ManagerState::Connected) return;
  if (core_.IsRunning()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= next_probe_) {
      next_probe_ = now + std::chrono::milliseconds(options_.probe_interval_ms);
      StartProbe();
    }
    return;
  }
  RemoveCoreConfig();
  RestoreProxy();
  active_port_.store(0);
  metrics_port_.store(0);
  shared_->state.store(ManagerState::Idle);
  Log(Message(TextId::CoreDied));
  Emit(ConnEvent{ConnEventKind::CoreLost, shared_->current_attempt.load(), Message(TextId::CoreLost), -1, 0});
}

void ConnectionManager::StartProbe() {
  if (shared_->probes_paused.load()) return;
  if (shared_->probe_busy.exchange(true)) return;  // one probe at a time; a due one is skipped
  const int port = active_port_.load();
  const int32_t url_target = active_request_.settings.url_target;
  const uint64_t attempt = shared_->current_attempt.load();
  const uint32_t timeout_ms = static_cast<uint32_t>(options_.probe_timeout_ms);
  // The last probe has reported and is ending (probe_busy was clear): the join is short.
  if (probe_thread_.joinable()) probe_thread_.join();
  probe_thread_ = std::jthread([shared = shared_, port, url_target, attempt, timeout_ms](std::stop_token stop) {
    const int latency = shared->probe(port, url_target, timeout_ms, stop);
    if (!stop.stop_requested() && shared->state.load() == ManagerState::Connected &&
        shared->current_attempt.load() == attempt && !shared->probes_paused.load()) {
      int32_t failures = latency < 0 ? shared->probe_failures.fetch_add(1) + 1 : 0;
      if (latency >= 0) shared->probe_failures.store(0);
      if (shared->callback) shared->callback(ConnEvent{ConnEventKind::Probe, attempt, "", latency, failures});
    }
    shared->probe_busy.store(false);
  });
}

void ConnectionManager::Emit(const ConnEvent& event) {
  if (shared_->callback) shared_->callback(event);
}

void ConnectionManager::Log(const Message& message) {
  if (log_) log_->Log(message);
}

void ConnectionManager::RestoreProxy() {
  if (proxy_ && !proxy_->Restore() && !proxy_->LastError().empty()) Log(proxy_->LastError());
  shutdown_delay_.Release();
}

// The tunnel goes down as for a disconnect; its restore of the proxy releases the delay, and the
// shutdown goes on.
void ConnectionManager::OnSystemShutdown() {
  Log(Message(TextId::SystemShutdown));
  RequestDisconnect();
}

// The core's document holds the node's credentials: it does not outlive the tunnel (the next
// start removes one that a crash left behind).
void ConnectionManager::RemoveCoreConfig() {
  // With an error code the removal does not throw, and a file that was never written is no error.
  std::error_code ec;
  std::filesystem::remove(data_dir_ / kCoreConfigFileName, ec);
}

}  // namespace velmora
