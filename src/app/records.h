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
  // The subscription the node came from (Subscription::id); empty for keys added by hand.
  std::string sub_id;
  // When ping was last measured, on the interface clock (seconds); not stored: a start measures.
  double measured_at = kNeverMeasured;

  static constexpr double kNeverMeasured = -1e300;
  // The stored fields.
  bool operator==(const Node& o) const {
    return name == o.name && alias == o.alias && url == o.url && source == o.source && ping == o.ping && fav == o.fav &&
           sub_id == o.sub_id;
  }
};

// A byte count or a time the provider did not name.
inline constexpr int64_t kUnknown = -1;
// The longest refresh interval a subscription takes, in hours (a year).
inline constexpr int32_t kMaxRefreshHours = 24 * 366;

// One provider's list. Times are Unix seconds (0: never).
struct Subscription {
  std::string id;     // stable; what nodes and the command line name it by
  std::string url;
  std::string name;   // the user's; empty: the provider's title, else the host
  std::string title;  // the provider's profile-title
  int32_t every_hours = 0;     // the user's refresh interval; 0: the provider's, else a day
  int32_t provider_hours = 0;  // the provider's profile-update-interval; 0: none
  int64_t updated_at = 0;      // the last refresh that brought nodes
  int64_t checked_at = 0;      // the last refresh, whatever its outcome
  Message error;               // why the last refresh failed; empty when it did not
  int64_t upload = kUnknown, download = kUnknown, total = kUnknown;  // bytes
  int64_t expire_at = kUnknown;
  std::string expire = kExpireActive;  // the expiry text as `expire` stores it
  std::string headers = kHeadersFull;
  std::string anon_id;  // the id the anonymous mode sends, kept across refreshes

  bool operator==(const Subscription&) const = default;
};

struct StoredState {
  std::vector<Node> nodes;
  std::string expire = kExpireNone;
  std::string sub_url;
  std::string sub_name;
  std::string selected_url;
  Settings settings;
  // The providers' lists. The first one is also written as sub_url, sub_name and expire, the
  // fields older clients read.
  std::vector<Subscription> subscriptions;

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
