// The records every part of the client passes around: a node, the user settings and the whole
// stored state of servers.json, with the few small operations on them that many parts call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/stored_values.h"
#include "keys/settings.h"

namespace velmora {

// Latency values: 0 or more is a measurement in ms, -1 did not answer, -2 never measured.
inline constexpr int32_t kPingNever = -2;
inline constexpr int32_t kPingFailed = -1;

struct Node {
  std::string name;
  std::string alias;
  std::string url;  // identity: two nodes are the same node when their urls are equal
  std::string source = "sub";  // "sub" or "manual"
  int32_t ping = kPingNever;
  bool fav = false;
  // When ping was last measured, on the interface clock (seconds); not stored: a start measures.
  double measured_at = kNeverMeasured;

  static constexpr double kNeverMeasured = -1e300;
  // The stored fields.
  bool operator==(const Node& o) const {
    return name == o.name && alias == o.alias && url == o.url && source == o.source && ping == o.ping && fav == o.fav;
  }
};

struct StoredState {
  std::vector<Node> nodes;
  std::string expire = kExpireNone;
  std::string sub_url;
  std::string sub_name;
  std::string selected_url;
  Settings settings;

  bool operator==(const StoredState&) const = default;
};

// English exactly when lang is the two letters "en".
bool IsEnglish(const Settings& settings);

// -1 for an empty list; the first node whose url is selected_url; else 0.
int32_t SelectedIndex(const StoredState& state);
// The node at SelectedIndex, or nullptr when the list is empty.
const Node* SelectedNode(const StoredState& state);

// Stable: favourites first, each group keeps its order.
void SortNodes(std::vector<Node>& nodes);

// Makes the node at index the selected one. False (and no change) when index is out of range;
// the caller saves the state when it returns true.
bool SelectNode(StoredState& state, int32_t index);

// How a node's ping reads in the list: "..." never measured, "OFF" no answer, "N ms".
std::string PingLabel(int32_t ping);

}  // namespace velmora
