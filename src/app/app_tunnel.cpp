// App's side of the tunnel: connect and disconnect through the manager's command queue, the
// manager's events as the tunnel card shows them, and switching to a reserve node.
#include "app/app.h"

#include <algorithm>
#include <chrono>

#include "core/core_capabilities.h"
#include "keys/core_diagnostics.h"

namespace velmora {

ConnectRequest MakeConnectRequest(const Settings& settings, std::string url, std::string name) {
  return ConnectRequest{std::move(url), std::move(name), settings};
}
namespace {

constexpr int kProbeVerdict = 3;  // consecutive failed probes that make a node dead

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void App::Connect() {
  const Node* node = SelectedNode();
  if (node == nullptr) return;
  if (tunnel_state == TunnelState::Idle) {
    const Message conflict = DetectConflictingVpn();
    if (!conflict.empty()) {
      const Message message(TextId::OtherVpnActive, conflict);
      status_text = message;
      ShowToast(message);
      log.Log(Message(TextId::ConnectCancelled, message));
      return;
    }
  }
  user_disconnect = false;
  tunnel_lost = false;
  failover_final_status = {};
  why_url.clear();

  const ConnectRequest request = MakeConnectRequest(state.settings, node->url, NodeLabel(*node));

  current_attempt = conn->RequestConnect(request);
  current_url = node->url;
  tunnel_state = TunnelState::Connecting;
  status_text = Message(TextId::StartingTunnel, request.name);
  ip_text = Message(TextId::IpChecking);
  country_text = Message(TextId::CountryWaiting);
}

void App::Disconnect() {
  user_disconnect = true;
  tunnel_lost = false;
  failover_active = false;
  tried_urls.clear();
  failover_final_status = {};
  why_url.clear();
  current_attempt = 0;
  conn->RequestDisconnect();
  tunnel_state = TunnelState::Disconnecting;
  status_text = Message(TextId::DisconnectingStatus);
}

void App::ReconnectToApply(bool needs_new_tunnel) {
  SaveState();
  AskCoreAboutApplications();
  if (needs_new_tunnel && tunnel_state == TunnelState::Connected) {
    ShowToast(Message(TextId::ReconnectingToApply));
    Connect();
  }
}

void App::AskCoreAboutApplications() {
  if (process_check_started || shutdown_done_) return;
  const auto& rules = state.settings.rules;
  if (std::none_of(rules.begin(), rules.end(), IsApplicationRule)) return;
  if (CoreProcessRuleSupport().answer != CoreAnswer::Unknown) return;
  const std::filesystem::path core = conn->Search().Find();
  if (core.empty()) return;
  // The answer is published process-wide and remembered per core file; the card reads it.
  process_check_started = workers_.Start([core, dir = data_dir](std::stop_token) {
    Message reason;
    const bool matches = CheckCoreMatchesProcesses(core, dir, &reason);
    SetCoreProcessRuleSupport({matches ? CoreAnswer::Yes : CoreAnswer::No, reason});
  });
}

void App::HandleConnEvent(const ConnEvent& event) {
  // Events of attempts that were replaced meanwhile are dropped; a disconnect always counts.
  if (event.kind != ConnEventKind::Disconnected && event.attempt != current_attempt) return;
  // A wake-up's recovery ends with whatever the manager reports next, its restart or not.
  const bool recovering = recovery_pending && event.kind != ConnEventKind::Probe;
  const bool after_sleep = recovering && recovery_after_sleep_;
  if (recovering) EndRecovery();
  // The notice of an unset system proxy lasts while that tunnel does.
  if (event.kind != ConnEventKind::ProxyNotSet && event.kind != ConnEventKind::Probe) proxy_unset_address.clear();
  switch (event.kind) {
    case ConnEventKind::Connected:
      tunnel_state = TunnelState::Connected;
      connected_since = SteadyNowNs();
      traffic.Reset();
      next_traffic_read_ = 0;  // the first read at once, so the totals appear with the tunnel
      status_text = Message(TextId::ActiveStatus, event.text);
      if (failover_active) {
        ShowToast(Message(TextId::SwitchedTo, event.text));
        notices.push_back({NoticeKind::kFailover, Message(TextId::NoticeFailoverTitle),
                           Message(TextId::NoticeFailoverBody, event.text)});
      }
      failover_active = false;
      tried_urls.clear();
      StartIpCheck();
      FetchDataFilesIfDue();  // through the tunnel, now that it is up
      break;
    case ConnEventKind::Failed:
      tunnel_state = TunnelState::Idle;
      ResetTunnelCard();
      status_text = Message(TextId::ErrorStatus, event.text);
      // No core anywhere: the status line and the import panel offer to fetch one.
      if (conn->Search().Find().empty()) {
        core_missing_offer = true;
        import_message = Message(TextId::GetCoreOffer);
      }
      // A core of ours without its data files cannot start a document naming their categories.
      FetchDataFilesIfDue();
      why_url = current_url;  // "Why?" diagnoses it, unless a failover moves on
      // The core did not come back after a wake-up: the node is left as after a failed probe.
      if (failover_active || recovering) Failover(event.text, event.node_at_fault);
      break;
    case ConnEventKind::Disconnected:
      tunnel_state = TunnelState::Idle;
      ResetTunnelCard();
      // A disconnect that a failover out of reserves asked for keeps that failover's verdict.
      status_text = failover_final_status.empty() ? event.text : failover_final_status;
      failover_final_status = {};
      break;
    case ConnEventKind::CoreLost:
      tunnel_state = TunnelState::Idle;
      ResetTunnelCard();
      status_text = Message(TextId::NodeLinkLost);
      if (!user_disconnect && !Failover(Message(TextId::LinkLost)) && tunnel_state == TunnelState::Idle &&
          !tunnel_lost) {
        tunnel_lost = true;
        notices.push_back({NoticeKind::kTunnelLost, Message(TextId::NoticeTunnelLostTitle), status_text});
      }
      break;
    case ConnEventKind::ProxyNotSet:
      if (tunnel_state == TunnelState::Connected) proxy_unset_address = event.text.Ru();  // verbatim: the address
      break;
    case ConnEventKind::Restarted: {
      if (tunnel_state != TunnelState::Connected) break;
      traffic.CoreRestarted();  // the new core counts from 0
      status_text = Message(TextId::ActiveStatus, event.text);
      log.Log(Message(after_sleep ? TextId::RestoredAfterSleep : TextId::RestoredAfterNetworkChange, event.latency_ms));
      break;
    }
    case ConnEventKind::Probe:
      if (tunnel_state != TunnelState::Connected || suspended || recovery_pending) break;
      if (event.latency_ms >= 0) {
        for (Node& node : state.nodes) {
          if (node.url != current_url) continue;
          node.ping = event.latency_ms;
          node.measured_at = UiNow();
        }
        ++pings_version;
        // The node the tunnel runs on, which the selection need not be (best node chosen while
        // connecting, a merge that moved a vanished selection).
        std::string label;
        for (const Node& node : state.nodes) {
          if (node.url == current_url) {
            label = NodeLabel(node);
            break;
          }
        }
        status_text = Message(TextId::ActiveWithPing, label, event.latency_ms);
      } else {
        status_text = Message(TextId::NodeSilentCount, event.failures, kProbeVerdict);
        if (event.failures >= kProbeVerdict) Failover(Message(TextId::NodeSilent));
      }
      break;
  }
}

bool App::Failover(const Message& reason, bool node_dead) {
  if (!state.settings.failover) {
    status_text = Message(TextId::FailoverOff, reason);
    why_url = current_url;
    return false;
  }
  failover_active = true;
  tried_urls.insert(current_url);
  // The node being left has just proved it does not answer: its last good ping must not make
  // it the first reserve of the next failover (two dead nodes would otherwise take turns for
  // ever while a live one waits).
  bool marked = false;
  for (Node& node : state.nodes) {
    if (node_dead && node.url == current_url && node.ping != kPingFailed) {
      node.ping = kPingFailed;
      node.measured_at = UiNow();
      marked = true;
      ++pings_version;
    }
  }
  const std::optional<size_t> candidate = PickFailoverCandidate(state.nodes, tried_urls);
  if (!candidate) {
    failover_active = false;
    tried_urls.clear();
    status_text = Message(TextId::NoReserveNodes, reason);
    why_url = current_url;  // the last node tried
    log.Log(status_text);
    tunnel_lost = true;
    notices.push_back({NoticeKind::kTunnelLost, Message(TextId::NoticeTunnelLostTitle), status_text});
    if (tunnel_state != TunnelState::Idle) {
      conn->RequestDisconnect();
      failover_final_status = status_text;
    }
    if (marked) SaveState();
    return false;
  }
  const Node& node = state.nodes[*candidate];
  state.selected_url = node.url;
  SaveState();
  log.Log(Message(TextId::FailoverLog, reason, NodeLabel(node)));
  ShowToast(Message(TextId::FailoverToast));
  Connect();
  if (tunnel_state == TunnelState::Idle) {
    // Connect refused (another VPN is active): its message stands and the chain ends here.
    failover_active = false;
    tried_urls.clear();
    return false;
  }
  failover_active = true;
  return true;
}

}  // namespace velmora
