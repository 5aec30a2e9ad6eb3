// The changes the node list undergoes: inserting pasted keys (a subscription's list: subscriptions.h),
// favourites, renaming, deleting, clearing, and choosing a node by latency. Pure operations on
// the stored state; App adds saving, messages, screens and the tunnel around them.
#pragma once
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/records.h"

namespace velmora {

// Keys as the key-list reader yields them: (display name, key text).
using KeyList = std::vector<std::pair<std::string, std::string>>;

// Appends the keys whose url is not in the list yet (also not earlier in this call) as manual
// nodes; a lone key gets the trimmed alias_text as alias. With at least one node added: an
// empty subscription turns expire into "РУЧНЫЕ КЛЮЧИ", the list is re-sorted and, when
// select_first_added, the first added node becomes the selection. Returns the number added.
// keys_distinct: the caller has already dropped repeated urls among the keys (DropRepeatedKeys),
// so only the list's own urls are looked up.
int InsertManualNodes(StoredState& state, KeyList keys, std::string_view alias_text, bool select_first_added,
                      bool keys_distinct = false);

// Drops every key whose url came earlier in keys, keeping the first, as InsertManualNodes would.
void DropRepeatedKeys(KeyList& keys);

// Flips fav of every node with url; returns the new value of each one flipped, in list order.
// Re-sorts the list.
std::vector<bool> ToggleFavouriteNodes(StoredState& state, const std::string& url);

// Every node with url: alias = trimmed text, or empty when that equals the node's name.
void RenameNodes(StoredState& state, const std::string& url, std::string_view text);

// Removes every node with url; a selection of it moves to the first remaining node (or "").
void RemoveNodes(StoredState& state, const std::string& url);

// Empties the list, the subscriptions and their fields; settings stay.
void ClearNodeList(StoredState& state);

// The node a failover switches to: the smallest ping of 0 or more among untried nodes (the
// earliest on a tie), else the first untried node never measured.
std::optional<size_t> PickFailoverCandidate(const std::vector<Node>& nodes, const std::set<std::string>& tried_urls);

// The node with the smallest ping above 0, the earliest on a tie.
std::optional<size_t> FastestNode(const std::vector<Node>& nodes);

// A node's label: its alias, or its name when the alias is empty.
const std::string& NodeLabel(const Node& node);

}  // namespace velmora
