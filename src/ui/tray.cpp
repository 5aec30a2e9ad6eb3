// The notification area's content and commands, and the close question; see tray.h.
#include "ui/tray.h"

#include <algorithm>
#include <set>

#include "app/node_list.h"
#include "app/subscriptions.h"
#include "base/stored_values.h"
#include "base/text.h"
#include "base/texts.h"
#include "ui/dialog_frame.h"
#include "ui/root.h"
#include "ui/theme.h"
#include "ui/traffic_text.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

using platform::TrayContent;
using platform::TrayEvent;
using platform::TrayEventKind;
using platform::TrayIcon;
using platform::TrayMenuItem;
using platform::TrayPresence;

// A name in the tooltip or the menu: long enough to tell nodes apart, short enough for the
// Windows tooltip's 127 characters with the rest of the line.
constexpr size_t kNameBytes = 48;

TextId StateText(TrayIcon icon) {
  switch (icon) {
    case TrayIcon::kConnected: return TextId::TrayStateConnected;
    case TrayIcon::kConnecting: return TextId::TrayStateConnecting;
    case TrayIcon::kLost: return TextId::TrayStateLost;
    case TrayIcon::kIdle: break;
  }
  return TextId::TrayStateIdle;
}

// The node the tooltip names: the one the tunnel runs on, else the selected one.
const Node* ShownNode(const App& app) {
  if (app.tunnel_state != TunnelState::Idle && !app.current_url.empty()) {
    for (const Node& node : app.state.nodes) {
      if (node.url == app.current_url) return &node;
    }
  }
  return app.SelectedNode();
}

std::string ShortName(const Node& node) { return TruncateUtf8(NodeLabel(node), kNameBytes); }

// Favourites first (in list order), then the fastest measured nodes that are not among them.
std::vector<const Node*> SubmenuNodes(const App& app) {
  std::vector<const Node*> nodes;
  for (const Node& node : app.state.nodes) {
    if (node.fav) nodes.push_back(&node);
  }
  std::vector<const Node*> fastest;
  for (const Node& node : app.state.nodes) {
    if (!node.fav && node.ping >= 0) fastest.push_back(&node);
  }
  std::stable_sort(fastest.begin(), fastest.end(), [](const Node* a, const Node* b) { return a->ping < b->ping; });
  if (fastest.size() > kTrayFastestNodes) fastest.resize(kTrayFastestNodes);
  nodes.insert(nodes.end(), fastest.begin(), fastest.end());
  return nodes;
}

// What a running-out subscription's notice says: the days left with the date, that it has
// expired, or how much of its allowance is left.
Notice SubscriptionNotice(const Subscription& sub, int64_t unix_now, bool en) {
  const std::string name = SubscriptionShownName(sub);
  Message body;
  if (sub.expire_at > 0 && sub.expire_at <= unix_now) {
    body = Message(TextId::NoticeSubscriptionExpired, name);
  } else if (sub.expire_at > 0 && sub.expire_at - unix_now < NoticeGate::kSubscriptionDays * 86400) {
    body = Message(TextId::NoticeSubscriptionBody, name, DaysLeft(sub, unix_now), LocalTimeText(sub.expire_at).substr(0, 10));
  } else {
    const int64_t left = std::max<int64_t>(sub.total - std::max<int64_t>(UsedBytes(sub), 0), 0);
    body = Message(TextId::NoticeSubscriptionTraffic, name, BytesText(left, en), BytesText(sub.total, en));
  }
  return {NoticeKind::kSubscriptionEnding, Message(TextId::NoticeSubscriptionTitle), body};
}

}  // namespace

TrayIcon TrayIconFor(const App& app) {
  switch (app.tunnel_state) {
    case TunnelState::Connected: return TrayIcon::kConnected;
    case TunnelState::Connecting: return TrayIcon::kConnecting;
    case TunnelState::Disconnecting:
    case TunnelState::Idle: break;
  }
  return app.tunnel_lost ? TrayIcon::kLost : TrayIcon::kIdle;
}

TrayContent TrayMenu::Build(const App& app) {
  const bool en = app.IsEnglish();
  TrayContent content;
  content.icon = TrayIconFor(app);

  std::string tooltip = "Velmora VPN";
  if (const Node* node = ShownNode(app)) tooltip += " — " + ShortName(*node);
  tooltip += " — " + std::string(Tr(StateText(content.icon), en));
  // The speed only while a fresh reading gives it: the window reads the counters only while it
  // is shown, so a hidden client's tooltip names none rather than an old one.
  if (app.tunnel_state == TunnelState::Connected) {
    if (const std::string speed = SpeedPair(app.traffic.RateAt(app.UiNow()), en); !speed.empty()) {
      tooltip += " — " + speed;
    }
  }
  content.tooltip = tooltip;

  const bool up = app.tunnel_state != TunnelState::Idle;
  content.menu.push_back({kTrayToggle, Tr(up ? TextId::TrayDisconnect : TextId::TrayConnect, en),
                          up || app.SelectedNode() != nullptr, false, {}});

  TrayMenuItem nodes{0, Tr(TextId::TrayNodes, en), true, false, {}};
  node_urls_.clear();
  const std::string& chosen = up ? app.current_url : app.state.selected_url;
  bool favourites = false;
  for (const Node* node : SubmenuNodes(app)) {
    // A line between the favourites and the fastest.
    if (favourites && !node->fav) nodes.children.push_back({});
    favourites = node->fav;
    const std::string label = node->ping >= 0 ? Message(TextId::TrayNodeWithPing, ShortName(*node), node->ping).Render(en)
                                              : ShortName(*node);
    nodes.children.push_back(
        {kTrayNodeBase + static_cast<int>(node_urls_.size()), label, true, node->url == chosen, {}});
    node_urls_.push_back(node->url);
  }
  if (nodes.children.empty()) nodes.children.push_back({0, Tr(TextId::TrayNoNodes, en), false, false, {}});
  content.menu.push_back(std::move(nodes));
  content.menu.push_back({});

  const bool tun = app.state.settings.mode == "tun";
  content.menu.push_back({kTrayProxyMode, Tr(TextId::TrayModeProxy, en), true, !tun, {}});
  content.menu.push_back({kTrayTunMode, Tr(TextId::TrayModeTun, en), true, tun, {}});
  content.menu.push_back({});
  content.menu.push_back({kTrayOpen, Tr(TextId::TrayOpen, en), true, false, {}});
  content.menu.push_back({kTrayQuit, Tr(TextId::TrayQuit, en), true, false, {}});
  return content;
}

TrayAction TrayMenu::Handle(Ui& ui, const TrayEvent& event) {
  App& app = ui.app;
  if (event.kind == TrayEventKind::kActivate) return TrayAction::kRaise;
  switch (event.command) {
    case kTrayToggle:
      if (app.tunnel_state == TunnelState::Idle) {
        app.Connect();
      } else {
        app.Disconnect();
      }
      return TrayAction::kNone;
    case kTrayProxyMode:
    case kTrayTunMode: {
      const std::string mode = event.command == kTrayTunMode ? "tun" : "proxy";
      if (app.state.settings.mode == mode) return TrayAction::kNone;
      app.state.settings.mode = mode;
      if (mode == "tun" && !app.HasTunRights()) {
        // The rights come from the settings screen's button: show it rather than fail a connect.
        app.SaveState();
        app.screen = Screen::kSettings;
        return TrayAction::kRaise;
      }
      app.ReconnectToApply(true);
      return TrayAction::kNone;
    }
    case kTrayOpen: return TrayAction::kRaise;
    case kTrayQuit: return TrayAction::kQuit;
    default: break;
  }
  const int place = event.command - kTrayNodeBase;
  if (place < 0 || static_cast<size_t>(place) >= node_urls_.size()) return TrayAction::kNone;
  const std::string url = node_urls_[static_cast<size_t>(place)];
  const bool exists = std::any_of(app.state.nodes.begin(), app.state.nodes.end(),
                                  [&](const Node& node) { return node.url == url; });
  if (!exists) return TrayAction::kNone;  // deleted since the menu was made
  // Choosing a node while connected moves the tunnel there (ChooseNode); while idle it connects.
  const bool idle = app.tunnel_state == TunnelState::Idle;
  app.ChooseNode(url);
  if (idle) app.Connect();
  return TrayAction::kNone;
}

void NoticeGate::Pass(App& app, platform::NotificationArea& tray, bool window_in_front, double now_seconds,
                      int64_t unix_now) {
  std::vector<Notice> pending;
  pending.swap(app.notices);
  // Each provider's own subscription is told of once while it runs out (its last days, or the
  // last tenth of its allowance); one renewed meanwhile may be told of again.
  const std::vector<std::string> running = SubscriptionsRunningOut(app.state, unix_now);
  std::erase_if(told_, [&](const std::string& id) { return std::find(running.begin(), running.end(), id) == running.end(); });
  if (window_in_front) {
    told_.insert(running.begin(), running.end());  // the window shows them
    return;                                        // and says the rest itself
  }
  std::string untold;  // one a pass, as the newest; the others wait for the next passes
  for (const std::string& id : running) {
    const Subscription* sub = told_.count(id) == 0 ? FindSubscription(app.state, id) : nullptr;
    if (sub == nullptr) continue;
    pending.push_back(SubscriptionNotice(*sub, unix_now, app.IsEnglish()));
    untold = id;
    break;
  }
  const bool en = app.IsEnglish();
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    const auto last = last_sent_.find(it->kind);
    if (last != last_sent_.end() && now_seconds - last->second < kSpacingSeconds) continue;
    if (!tray.Notify(it->title.Render(en), it->body.Render(en))) return;
    last_sent_[it->kind] = now_seconds;
    if (!untold.empty() && it == pending.rbegin()) told_.insert(untold);
    return;
  }
}

CloseOutcome DecideClose(const std::string& close_action, TrayPresence presence) {
  if (close_action == kCloseQuits) return CloseOutcome::kQuit;
  if (close_action != kCloseToTray) return CloseOutcome::kAsk;
  // Only a notification area that shows the item can bring a hidden window back.
  return presence == TrayPresence::kShown ? CloseOutcome::kHide : CloseOutcome::kMinimize;
}

void DrawCloseAskDialog(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  if (!BeginDialog(ui, ui.close_ask_requested, "##close_ask", ui.U(340))) return;
  if (EscapeClosesDialog()) {
    // Escape leaves the window open: nothing is answered or stored.
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  ImGui::PushFont(ui.Bold());
  ImGui::PushStyleColor(ImGuiCol_Text, kPrimaryTextColor);
  ImGui::TextWrapped("%s", Tr(TextId::CloseAskTitle, en));
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, ui.U(2)));
  DialogText(ui, Tr(TextId::CloseAskText, en), kSecondaryTextColor);
  ImGui::Dummy(ImVec2(0, ui.U(6)));
  ImGui::PushFont(ui.Small());
  ImGui::Checkbox(Label(TextId::CloseAskDontAsk, en, "##close_dont_ask").c_str(), &ui.close_dont_ask);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, ui.U(6)));
  const int clicked =
      ButtonPair(ui, Label(TextId::CloseAskKeep, en, "##close_keep"), true, Label(TextId::CloseAskQuit, en, "##close_quit"));
  if (clicked != 0) {
    ui.close_answer = clicked;
    if (ui.close_dont_ask) {
      app.state.settings.close_action = clicked == 1 ? kCloseToTray : kCloseQuits;
      app.SaveState();
    }
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace velmora::ui
