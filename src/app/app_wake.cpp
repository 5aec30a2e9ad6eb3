// App's side of sleep and network changes: while the machine sleeps the tunnel is not probed, so
// no failover starts on a network that is only coming up; after a wake-up or a network change
// the tunnel's core restarts on the same node once a default route exists, and the existing
// failover takes over only if that node then fails its probes.
#include <chrono>
#include <thread>

#include "app/app.h"

namespace velmora {
namespace {

constexpr int kRoutePollMs = 100;

}  // namespace

void App::HandleSystemEvent(platform::SystemEvent event) {
  if (event == platform::SystemEvent::Suspending) {
    suspended = true;
    conn->PauseProbes(true);
    // A latency run would report every node failed while the network is away: it starts again
    // at the wake-up instead.
    if (pings_pending > 0) {
      ping_run_interrupted_ = true;
      ping_generation->fetch_add(1);
      ping_run_stop_.request_stop();
      pings_pending = 0;
    }
    return;
  }
  const bool wake = event == platform::SystemEvent::Resumed;
  if (wake) {
    suspended = false;
  } else if (suspended) {
    return;  // the network goes while the machine falls asleep: the wake-up handles it
  }
  if (wake && ping_run_interrupted_) {
    // All nodes again for a list of everyday size; on a very long one those without a fresh result.
    ping_run_interrupted_ = false;
    PingOnPanelOpen({});
  }
  if (tunnel_state != TunnelState::Connected) {
    if (wake && tunnel_state == TunnelState::Idle) conn->PauseProbes(false);
    return;
  }
  // A TUN tunnel's own interface and routes are network changes too: only a wake-up restarts it.
  if (!wake && state.settings.mode == "tun") return;
  StartRecovery(wake);
}

void App::StartRecovery(bool after_sleep) {
  // Several changes close together (a wake-up, then the interfaces and routes coming back) are
  // one: the first starts the recovery, the rest join it.
  const auto now = std::chrono::steady_clock::now();
  if (recovery_pending || now - last_counted_event_ < std::chrono::milliseconds(event_merge_ms_)) {
    recovery_after_sleep_ = recovery_after_sleep_ || after_sleep;
    return;
  }
  last_counted_event_ = now;
  recovery_pending = true;
  recovery_after_sleep_ = after_sleep;
  const uint64_t recovery = ++recovery_;
  conn->PauseProbes(true);
  std::weak_ptr<UiQueue> queue = ui_queue;
  workers_.Start([this, queue, recovery, has_route = has_default_route_, bound = route_wait_ms_](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
    bool found = has_route();
    while (!found && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kRoutePollMs));
      found = has_route();
    }
    if (stop.stop_requested()) return;
    if (auto q = queue.lock()) q->Post([this, recovery, found] { ApplyRouteWait(recovery, found); });
  });
}

void App::ApplyRouteWait(uint64_t recovery, bool found) {
  if (recovery != recovery_ || !recovery_pending) return;
  if (tunnel_state != TunnelState::Connected) {
    EndRecovery();
    return;
  }
  if (!found) {
    // No network within the bound: the probes go on as before, and a node that keeps failing them
    // is left by the failover as always.
    log.Log(Message(TextId::NoNetworkAfterWake, route_wait_ms_ / 1000));
    EndRecovery();
    return;
  }
  conn->RequestRestart();  // reported as Restarted (or Failed); the recovery ends there
}

void App::EndRecovery() {
  recovery_pending = false;
  recovery_after_sleep_ = false;
  if (!suspended) conn->PauseProbes(false);
}

}  // namespace velmora
