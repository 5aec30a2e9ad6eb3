// Node list operations on the stored state: identity by url, no duplicates on insert,
// favourites first, selection held by url.
#include "app/node_list.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"

namespace velmora {

int InsertManualNodes(StoredState& state, KeyList keys, std::string_view alias_text, bool select_first_added,
                      bool keys_distinct) {
  // Views of the nodes' own keys, no copies: the list's room is made first, so no node moves
  // meanwhile; the keys' texts move into their nodes. Keys known to be distinct among themselves
  // are looked up among the list's nodes only, and into an empty list not at all.
  state.nodes.reserve(state.nodes.size() + keys.size());
  const bool look_up = !keys_distinct || !state.nodes.empty();
  std::unordered_set<std::string_view> present;
  if (look_up) {
    present.reserve(state.nodes.size() + (keys_distinct ? 0 : keys.size()));
    for (const Node& node : state.nodes) present.insert(node.url);
  }
  const std::string alias = keys.size() == 1 ? Trim(alias_text) : std::string();
  const size_t first_added = state.nodes.size();
  for (auto& [name, url] : keys) {
    if (look_up && present.count(url) != 0) continue;
    Node node;
    node.name = std::move(name);
    node.alias = alias;
    node.url = std::move(url);
    node.source = "manual";
    state.nodes.push_back(std::move(node));
    if (!keys_distinct) present.insert(state.nodes.back().url);
  }
  const int added = static_cast<int>(state.nodes.size() - first_added);
  if (added == 0) return 0;
  const std::string first_url = state.nodes[first_added].url;
  if (state.sub_url.empty() && (state.expire == kExpireNone || state.expire.empty())) state.expire = kExpireManual;
  SortNodes(state.nodes);
  if (select_first_added) state.selected_url = first_url;
  return added;
}

void DropRepeatedKeys(KeyList& keys) {
  std::vector<char> keep(keys.size(), 0);
  {
    std::unordered_set<std::string_view> seen;
    seen.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) keep[i] = seen.insert(keys[i].second).second ? 1 : 0;
  }
  size_t kept = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) keys[kept] = std::move(keys[i]);
    ++kept;
  }
  keys.resize(kept);
}

std::vector<bool> ToggleFavouriteNodes(StoredState& state, const std::string& url) {
  std::vector<Node>& nodes = state.nodes;
  const auto is_fav = [](const Node& n) { return n.fav; };
  const bool was_sorted = std::is_partitioned(nodes.begin(), nodes.end(), is_fav);
  std::vector<bool> flipped;
  size_t at = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].url != url) continue;
    nodes[i].fav = !nodes[i].fav;
    flipped.push_back(nodes[i].fav);
    at = i;
  }
  if (flipped.size() != 1 || !was_sorted) {
    SortNodes(nodes);
    return flipped;
  }
  // One node in a sorted list changes group: it moves to the group boundary (last of the
  // favourites, or first of the others), which is where the stable sort puts it, and nothing
  // else moves. A long list is not re-sorted for one star.
  const auto first_other = std::partition_point(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(at), is_fav);
  const auto node = nodes.begin() + static_cast<std::ptrdiff_t>(at);
  if (node->fav) {
    std::rotate(first_other, node, node + 1);
  } else {
    const auto boundary = std::partition_point(node + 1, nodes.end(), is_fav);
    std::rotate(node, node + 1, boundary);
  }
  return flipped;
}

void RenameNodes(StoredState& state, const std::string& url, std::string_view text) {
  const std::string trimmed = Trim(text);
  for (Node& node : state.nodes) {
    // Blank text also ends as an empty alias, which makes NodeLabel fall back to the name.
    if (node.url == url) node.alias = trimmed == node.name ? std::string() : trimmed;
  }
}

void RemoveNodes(StoredState& state, const std::string& url) {
  std::erase_if(state.nodes, [&url](const Node& node) { return node.url == url; });
  if (state.selected_url == url) state.selected_url = state.nodes.empty() ? std::string() : state.nodes.front().url;
}

void ClearNodeList(StoredState& state) {
  state.nodes.clear();
  state.expire = kExpireNone;
  state.sub_url.clear();
  state.sub_name.clear();
  state.selected_url.clear();
  state.subscriptions.clear();
}

// With pings {-2, 80, 30, -1} and nothing tried the result is index 2; once that url is tried it
// is 1, then 0. Index 3 is not chosen, since a failed ping matches neither loop.
std::optional<size_t> PickFailoverCandidate(const std::vector<Node>& nodes, const std::set<std::string>& tried_urls) {
  std::optional<size_t> best;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].ping < 0 || tried_urls.count(nodes[i].url) != 0) continue;
    if (!best || nodes[i].ping < nodes[*best].ping) best = i;
  }
  if (best) return best;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].ping == kPingNever && tried_urls.count(nodes[i].url) == 0) return i;
  }
  return std::nullopt;
}

std::optional<size_t> FastestNode(const std::vector<Node>& nodes) {
  std::optional<size_t> best;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // A ping of 0 is passed over here but accepted for a failover: {0, 50, 40} gives index 2 here
    // and index 0 there.
    if (nodes[i].ping > 0 && (!best || nodes[i].ping < nodes[*best].ping)) best = i;
  }
  return best;
}

const std::string& NodeLabel(const Node& node) { return node.alias.empty() ? node.name : node.alias; }

}  // namespace velmora
