// The subscription list's operations on the stored state.
#include "app/subscriptions.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "net/http_client.h"

namespace velmora {

Subscription* FindSubscription(StoredState& state, std::string_view id) {
  for (Subscription& sub : state.subscriptions) {
    if (sub.id == id) return &sub;
  }
  return nullptr;
}

const Subscription* FindSubscription(const StoredState& state, std::string_view id) {
  return FindSubscription(const_cast<StoredState&>(state), id);
}

const Subscription* FindSubscriptionByUrl(const StoredState& state, std::string_view url) {
  const std::string wanted = Trim(url);
  for (const Subscription& sub : state.subscriptions) {
    if (Trim(sub.url) == wanted) return &sub;
  }
  return nullptr;
}

const Subscription* SubscriptionOfNode(const StoredState& state, const Node& node) {
  return node.sub_id.empty() ? nullptr : FindSubscription(state, node.sub_id);
}

std::string NextSubscriptionId(const StoredState& state) {
  int64_t largest = 0;
  for (const Subscription& sub : state.subscriptions) {
    const std::optional<int32_t> n = ParseInt(sub.id);
    if (n && *n > largest) largest = *n;
  }
  return std::to_string(largest + 1);
}

void SyncLegacyFields(StoredState& state) {
  if (!state.subscriptions.empty()) {
    const Subscription& first = state.subscriptions.front();
    state.sub_url = first.url;
    state.sub_name = first.name;
    state.expire = first.expire;
    return;
  }
  if (!state.sub_url.empty()) {
    // The last subscription went: what remains are keys added by hand, or nothing.
    state.sub_url.clear();
    state.expire = state.nodes.empty() ? kExpireNone : kExpireManual;
  }
}

bool AdoptLegacySubscription(StoredState& state) {
  // Changes are counted as they are made: the list may hold 100,000 nodes, too many to copy for
  // a comparison.
  bool changed = false;
  if (state.subscriptions.empty() && !Trim(state.sub_url).empty()) {
    Subscription sub;
    sub.id = "1";
    sub.url = state.sub_url;
    sub.name = state.sub_name;
    sub.expire = state.expire;
    // Never refreshed by this client: the first start refreshes it.
    state.subscriptions.push_back(std::move(sub));
    changed = true;
  }
  if (!state.subscriptions.empty()) {
    const std::string& first = state.subscriptions.front().id;
    for (Node& node : state.nodes) {
      if (node.source == "sub" && node.sub_id != first && FindSubscription(state, node.sub_id) == nullptr) {
        node.sub_id = first;
        changed = true;
      }
      if (node.source == "manual" && !node.sub_id.empty()) {
        node.sub_id.clear();
        changed = true;
      }
    }
    const std::string sub_url = state.sub_url, sub_name = state.sub_name, expire = state.expire;
    SyncLegacyFields(state);
    changed = changed || state.sub_url != sub_url || state.sub_name != sub_name || state.expire != expire;
  }
  return changed;
}

bool ReplaceSubscriptionNodes(StoredState& state, const std::string& id, const KeyList& keys) {
  // What a node listed before keeps: by url, the later node's values when a url occurs twice.
  std::unordered_map<std::string_view, const Node*> old;
  std::unordered_set<std::string_view> elsewhere;  // urls another subscription lists
  for (const Node& node : state.nodes) {
    if (node.sub_id == id || node.source == "manual") old[node.url] = &node;
    if (!node.sub_id.empty() && node.sub_id != id) elsewhere.insert(node.url);
  }
  std::vector<Node> fresh;
  fresh.reserve(keys.size());
  std::unordered_set<std::string_view> taken;
  for (const auto& [name, key] : keys) {
    if (elsewhere.count(key) != 0 || !taken.insert(key).second) continue;
    Node node;
    node.name = name;
    node.url = key;
    node.source = "sub";
    node.sub_id = id;
    if (auto it = old.find(key); it != old.end()) {
      node.alias = it->second->alias;
      node.ping = it->second->ping;
      node.fav = it->second->fav;
      node.measured_at = it->second->measured_at;
    }
    fresh.push_back(std::move(node));
  }
  std::unordered_set<std::string> fresh_urls;
  for (const Node& node : fresh) fresh_urls.insert(node.url);

  // Where the list goes: where its first node was, else before the keys added by hand.
  std::vector<Node> merged;
  merged.reserve(state.nodes.size() + fresh.size());
  bool placed = false;
  auto place = [&] {
    if (placed) return;
    placed = true;
    for (Node& node : fresh) merged.push_back(std::move(node));
  };
  for (Node& node : state.nodes) {
    if (node.sub_id == id) {
      place();
      continue;
    }
    if (node.source == "manual" && fresh_urls.count(node.url) != 0) continue;  // now the subscription's
    if (node.source == "manual" && node.sub_id.empty()) place();
    merged.push_back(std::move(node));
  }
  place();
  state.nodes = std::move(merged);
  SortNodes(state.nodes);
  bool selection_kept = state.nodes.empty();
  for (const Node& node : state.nodes) selection_kept = selection_kept || node.url == state.selected_url;
  if (!selection_kept) state.selected_url = state.nodes.front().url;
  return !selection_kept;
}

bool RemoveSubscription(StoredState& state, std::string_view id) {
  const auto it = std::find_if(state.subscriptions.begin(), state.subscriptions.end(),
                               [&](const Subscription& sub) { return sub.id == id; });
  if (it == state.subscriptions.end()) return false;
  state.subscriptions.erase(it);
  std::erase_if(state.nodes, [&](const Node& node) { return node.sub_id == id; });
  bool selection_kept = false;
  for (const Node& node : state.nodes) selection_kept = selection_kept || node.url == state.selected_url;
  if (!selection_kept) state.selected_url = state.nodes.empty() ? std::string() : state.nodes.front().url;
  SyncLegacyFields(state);
  return true;
}

size_t SubscriptionNodeCount(const StoredState& state, std::string_view id) {
  return static_cast<size_t>(
      std::count_if(state.nodes.begin(), state.nodes.end(), [&](const Node& node) { return node.sub_id == id; }));
}

std::string SubscriptionShownName(const Subscription& sub) {
  const std::string name = Trim(sub.name);
  if (!name.empty()) return name;
  if (!sub.title.empty()) return sub.title;
  const std::string host = UrlHost(Trim(sub.url));
  return host.empty() ? sub.url : host;
}

int64_t RefreshIntervalSeconds(const Subscription& sub) {
  if (sub.every_hours > 0) return int64_t{sub.every_hours} * 3600;
  if (sub.provider_hours > 0) return int64_t{sub.provider_hours} * 3600;
  return kDefaultRefreshSeconds;
}

int64_t NextRefreshAt(const Subscription& sub, int64_t spread_seconds) {
  const int64_t last = std::max(sub.checked_at, sub.updated_at);
  if (last <= 0) return 0;
  return last + RefreshIntervalSeconds(sub) + spread_seconds;
}

int64_t MaxRefreshSpread(const Subscription& sub) { return std::min<int64_t>(RefreshIntervalSeconds(sub) / 100, 600); }

int64_t DaysLeft(const Subscription& sub, int64_t now) {
  if (sub.expire_at <= 0) return -1;
  return sub.expire_at > now ? (sub.expire_at - now) / 86400 : 0;
}

int64_t UsedBytes(const Subscription& sub) {
  if (sub.upload < 0 && sub.download < 0) return kUnknown;
  return std::max<int64_t>(sub.upload, 0) + std::max<int64_t>(sub.download, 0);
}

bool SubscriptionRunningOut(const Subscription& sub, int64_t now) {
  if (sub.expire_at > 0 && sub.expire_at - now < 3 * 86400) return true;
  const int64_t used = UsedBytes(sub);
  if (sub.total <= 0 || used < 0) return false;
  // In long double: no overflow for any pair of counts.
  return static_cast<long double>(sub.total) - static_cast<long double>(used) < static_cast<long double>(sub.total) / 10;
}

std::vector<std::string> SubscriptionsRunningOut(const StoredState& state, int64_t now) {
  std::vector<std::string> ids;
  for (const Subscription& sub : state.subscriptions) {
    if (SubscriptionRunningOut(sub, now)) ids.push_back(sub.id);
  }
  return ids;
}

}  // namespace velmora
