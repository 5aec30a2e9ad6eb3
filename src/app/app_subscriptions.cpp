// App's subscriptions: downloads off the interface thread (pasted, added, refreshed by hand or by
// the timer), their results applied to one subscription and its nodes, editing and removal.
#include <algorithm>

#include "app/app.h"
#include "app/servers_document.h"
#include "app/subscriptions.h"
#include "base/text.h"
#include "keys/key_list.h"

namespace velmora {

int64_t App::WallNow() const { return wall_clock_(); }

void App::StartSubscriptionFetch(const std::string& url, const std::string& sub_name) {
  if (fetch_busy) return;
  if (const Subscription* listed = FindSubscriptionByUrl(state, url)) {
    // A link pasted again refreshes its subscription.
    if (!refreshing_.count(listed->id)) {
      fetch_sub_name = sub_name;
      StartSubscriptionDownload(*listed, true);
    }
    return;
  }
  Subscription draft;
  draft.url = url;
  fetch_sub_name = sub_name;
  StartSubscriptionDownload(draft, true);
}

bool App::AddSubscription(const Subscription& draft) {
  if (fetch_busy) return false;
  if (!IsSubscriptionUrl(Trim(draft.url))) {
    import_message = Message(TextId::ErrorStatus, Message(TextId::SubNotAUrl));
    return false;
  }
  if (FindSubscriptionByUrl(state, draft.url) != nullptr) {
    import_message = Message(TextId::ErrorStatus, Message(TextId::SubAlreadyListed));
    return false;
  }
  Subscription sub = draft;
  sub.id.clear();
  sub.url = Trim(draft.url);
  sub.name = Trim(draft.name);
  sub.every_hours = std::clamp(draft.every_hours, 0, kMaxRefreshHours);
  if (sub.headers != kHeadersAnonymous && sub.headers != kHeadersOff) sub.headers = kHeadersFull;
  if (sub.headers == kHeadersAnonymous && sub.anon_id.empty()) sub.anon_id = NewAnonymousId();
  fetch_sub_name.clear();
  StartSubscriptionDownload(sub, true);
  return true;
}

void App::RefreshSubscription(const std::string& id, bool by_user) {
  const Subscription* sub = FindSubscription(state, id);
  if (sub == nullptr || refreshing_.count(id) != 0) return;
  if (by_user && fetch_busy) return;
  StartSubscriptionDownload(*sub, by_user);
}

void App::RefreshAllSubscriptions() {
  AdoptLegacySubscription(state);  // a list set up in memory with sub_url alone
  for (const Subscription& sub : std::vector<Subscription>(state.subscriptions)) RefreshSubscription(sub.id, false);
}

void App::TickSubscriptions() {
  if (!auto_refresh_ || list_loading) return;  // the start's refreshes wait for the list
  const int64_t now = WallNow();
  const bool first = !subscriptions_ticked_;
  subscriptions_ticked_ = true;
  for (const Subscription& sub : state.subscriptions) {
    if (refreshing_.count(sub.id) != 0) continue;
    // At start, everything older than its interval; afterwards a little later than that, by a
    // spread drawn once per interval.
    // A last refresh later than now: the clock went back; waiting for it to catch up could take
    // any time, so the subscription is refreshed.
    const bool clock_went_back = std::max(sub.checked_at, sub.updated_at) > now;
    if (clock_went_back || (first && now >= NextRefreshAt(sub, 0))) {
      RefreshSubscription(sub.id, false);
      continue;
    }
    auto spread = refresh_spread_.find(sub.id);
    if (spread == refresh_spread_.end()) spread = refresh_spread_.emplace(sub.id, spread_(MaxRefreshSpread(sub))).first;
    if (now < NextRefreshAt(sub, spread->second)) continue;
    refresh_spread_.erase(spread);
    RefreshSubscription(sub.id, false);
  }
}

void App::StartSubscriptionDownload(const Subscription& sub, bool by_user) {
  if (list_loading) return;  // a download merges into the list: not before it is there
  if (by_user) {
    fetch_busy = true;
    status_text = Message(TextId::LoadingSubscription);
    import_message = status_text;
    log.Log(status_text);
  }
  if (!sub.id.empty()) refreshing_.insert(sub.id);
  const int port = conn->ActivePort();
  workers_.Start([app = this, queue = ui_queue, sub, by_user, port, dir = data_dir](std::stop_token stop) {
    FetchOptions options;
    options.stop = stop;
    options.header_mode = sub.headers;
    options.anon_id = sub.anon_id;
    SubscriptionResult result = FetchSubscription(sub.url, port, dir, kExpireActive, options);
    if (stop.stop_requested()) return;
    queue->Post([app, sub, by_user, result = std::move(result)] { app->ApplySubscriptionDownload(sub, by_user, result); });
  });
}

void App::ApplySubscriptionResult(const std::string& url, const SubscriptionResult& result) {
  Subscription asked;
  if (const Subscription* listed = FindSubscriptionByUrl(state, url)) asked = *listed;
  asked.url = url;
  ApplySubscriptionDownload(asked, true, result);
}

Subscription* App::TakeSubscriptionList(const Subscription& asked, const SubscriptionResult& result) {
  Subscription* sub = asked.id.empty() ? nullptr : FindSubscription(state, asked.id);
  if (sub == nullptr) {
    if (const Subscription* listed = FindSubscriptionByUrl(state, asked.url)) sub = FindSubscription(state, listed->id);
  }
  // What the list would need at most: this subscription's keys in place of its nodes.
  size_t bound = CompactSizeBound(state) + 1024 + 6 * asked.name.size() + 6 * asked.url.size();
  for (const auto& [name, url] : result.keys) bound += CompactNodeSizeBound(name, "", url, "sub", "0000");
  if (sub != nullptr) {
    for (const Node& node : state.nodes) {
      if (node.sub_id == sub->id) bound -= std::min(bound, CompactSizeBound(node));
    }
  }
  if (RefuseOversizedList(bound)) return nullptr;
  if (sub == nullptr) {
    Subscription added = asked;
    added.id = NextSubscriptionId(state);
    // The first subscription of a list named before (a name typed with keys added by hand) takes it.
    if (added.name.empty() && state.subscriptions.empty()) added.name = state.sub_name;
    state.subscriptions.push_back(std::move(added));
    sub = &state.subscriptions.back();
  }
  const int64_t now = WallNow();
  sub->updated_at = now;
  sub->checked_at = now;
  sub->error = {};
  sub->upload = result.usage.upload;
  sub->download = result.usage.download;
  sub->total = result.usage.total;
  sub->expire_at = result.usage.expire;
  sub->expire = result.expiry_text;
  if (!result.title.empty()) sub->title = result.title;
  sub->provider_hours = result.update_hours;
  const std::string id = sub->id;
  if (ReplaceSubscriptionNodes(state, id, result.keys)) select_best_after_pings_ = true;
  SyncLegacyFields(state);
  ++nodes_version;
  return FindSubscription(state, id);
}

bool App::ApplySubscription(const std::string& url, const std::string& expiry_text, const KeyList& keys) {
  SubscriptionResult result;
  result.ok = true;
  result.expiry_text = expiry_text;
  result.keys = keys;
  Subscription asked;
  if (const Subscription* listed = FindSubscriptionByUrl(state, url)) asked = *listed;
  asked.url = url;
  if (TakeSubscriptionList(asked, result) == nullptr) return false;
  SaveState();
  screen = Screen::kTunnel;
  PingAll();
  return true;
}

void App::ApplySubscriptionDownload(const Subscription& asked, bool by_user, const SubscriptionResult& result) {
  if (by_user) fetch_busy = false;
  refreshing_.erase(asked.id);
  for (const Message& error : result.errors) log.Log(Message(TextId::SubscriptionNodeRejected, error));
  const std::string typed = Trim(fetch_sub_name);
  if (by_user) fetch_sub_name.clear();
  const bool listed_before = !asked.id.empty();
  if (listed_before && FindSubscription(state, asked.id) == nullptr) return;  // removed meanwhile

  if (!result.ok) {
    if (Subscription* sub = FindSubscription(state, asked.id)) {
      // The nodes stay as they were; the card says why, and the timer waits its interval again.
      sub->error = result.error;
      sub->checked_at = WallNow();
      SaveState();
    }
    if (by_user) {
      status_text = Message(TextId::ErrorStatus, result.error);
      import_message = status_text;
      log.Log(Message(TextId::SubscriptionError, result.error));
    } else {
      log.Log(Message(TextId::SubRefreshFailedLog, SubscriptionShownName(asked), result.error));
    }
    return;
  }
  Subscription wanted = asked;
  // A name typed with the link names a subscription that has none.
  if (by_user && wanted.name.empty() && !typed.empty()) {
    const Subscription* listed = FindSubscription(state, asked.id);
    if (listed == nullptr || listed->name.empty()) wanted.name = typed;
  }
  Subscription* sub = TakeSubscriptionList(wanted, result);
  if (sub == nullptr) return;
  if (sub->name.empty() && !wanted.name.empty()) {
    sub->name = wanted.name;
    SyncLegacyFields(state);
  }
  const std::string shown = SubscriptionShownName(*sub);
  SaveState();
  PingAll();
  if (!by_user) {
    log.Log(Message(TextId::SubRefreshedLog, shown, result.keys.size()));
    return;
  }
  screen = Screen::kTunnel;
  const Message message = result.errors.empty()
                              ? Message(TextId::NodesLoaded, result.keys.size())
                              : Message(TextId::NodesLoadedRejected, result.keys.size(), result.errors.size());
  import_message = Message(TextId::Sentence, message);
  status_text = import_message;
  log.Log(message);
}

bool App::EditSubscription(const std::string& id, const std::string& name, int32_t every_hours, const std::string& headers) {
  if (list_loading) return false;  // the loaded file's subscriptions replace the head's
  Subscription* sub = FindSubscription(state, id);
  if (sub == nullptr) return false;
  sub->name = Trim(name);
  sub->every_hours = std::clamp(every_hours, 0, kMaxRefreshHours);
  if (headers == kHeadersFull || headers == kHeadersAnonymous || headers == kHeadersOff) sub->headers = headers;
  // The anonymous id is made once and kept, also through a detour to another mode.
  if (sub->headers == kHeadersAnonymous && sub->anon_id.empty()) sub->anon_id = NewAnonymousId();
  refresh_spread_.erase(id);  // a new interval: a new spread
  SyncLegacyFields(state);
  ++nodes_version;
  SaveState();
  return true;
}

bool App::RemoveSubscriptionAndNodes(const std::string& id) {
  if (list_loading || FindSubscription(state, id) == nullptr) return false;
  for (const Node& node : state.nodes) {
    if (node.sub_id == id && node.url == current_url && tunnel_state != TunnelState::Idle) {
      Disconnect();
      break;
    }
  }
  RemoveSubscription(state, id);
  refreshing_.erase(id);
  refresh_spread_.erase(id);
  ++nodes_version;
  SaveState();
  if (state.nodes.empty()) screen = Screen::kImport;
  ShowToast(Message(TextId::SubRemoved));
  return true;
}

}  // namespace velmora
