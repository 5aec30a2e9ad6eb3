// The providers' lists as the stored state keeps them: finding one, numbering a new one, taking a
// file of one subscription (sub_url) into the list, replacing one list's nodes after a refresh,
// removing one with its nodes, and the figures its card and the refresh timer need. Pure
// operations; App adds downloads, saving and the timer around them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/node_list.h"
#include "app/records.h"

namespace velmora {

inline constexpr int64_t kDefaultRefreshSeconds = 24 * 3600;

Subscription* FindSubscription(StoredState& state, std::string_view id);
const Subscription* FindSubscription(const StoredState& state, std::string_view id);
// The subscription whose url is url (both trimmed), or nullptr.
const Subscription* FindSubscriptionByUrl(const StoredState& state, std::string_view url);
// The subscription the node came from, or nullptr (a key added by hand, or an id no longer listed).
const Subscription* SubscriptionOfNode(const StoredState& state, const Node& node);

// "1", "2", ...: one more than the largest number in use.
std::string NextSubscriptionId(const StoredState& state);

// A file of one subscription (sub_url set, no subscriptions list, as older clients write it)
// becomes a list of one, with the subscription's nodes (source "sub") belonging to it; nodes of
// source "sub" naming no listed subscription go to the first one. Then the legacy fields follow
// the first subscription (SyncLegacyFields). True when anything changed.
bool AdoptLegacySubscription(StoredState& state);

// sub_url, sub_name and expire as older clients read them: those of the first subscription. With
// no subscription left they are cleared (expire to "manual keys" when nodes remain, else "none").
void SyncLegacyFields(StoredState& state);

// Replaces the nodes of subscription id with keys. A node listed before keeps its alias, ping and
// star (by url, also a key that was added by hand before); keys another subscription already has
// are left to it. The list keeps its place in the node list (new subscriptions go before the keys
// added by hand), favourites first. The selection stays when its node is still there, else it
// moves to the first node. Returns true when the selected node is no longer in the list.
bool ReplaceSubscriptionNodes(StoredState& state, const std::string& id, const KeyList& keys);

// Removes the subscription and its nodes; a selection of one of them moves to the first node left.
// False when there is no such subscription.
bool RemoveSubscription(StoredState& state, std::string_view id);

size_t SubscriptionNodeCount(const StoredState& state, std::string_view id);

// The name a card shows: the user's, else the provider's title, else the url's host.
std::string SubscriptionShownName(const Subscription& sub);

// The refresh interval: the user's hours, else the provider's, else a day.
int64_t RefreshIntervalSeconds(const Subscription& sub);
// When the next refresh is due (Unix seconds): the last refresh (checked_at, else updated_at) plus
// the interval plus spread; 0 (at once) for a subscription never refreshed.
int64_t NextRefreshAt(const Subscription& sub, int64_t spread_seconds);
// The random spread added to a timed refresh is below this (a hundredth of the interval, at most
// ten minutes), so many clients do not all arrive at the same moment.
int64_t MaxRefreshSpread(const Subscription& sub);

// Days left until expire_at, rounded down (0 once it has passed); -1 without an expiry.
int64_t DaysLeft(const Subscription& sub, int64_t now);
// upload + download: the parts the provider named; -1 when it named neither.
int64_t UsedBytes(const Subscription& sub);
// Less than 3 days or less than 10 % of the allowance left.
bool SubscriptionRunningOut(const Subscription& sub, int64_t now);
// The ids of the subscriptions running out, in list order (the notification's question).
std::vector<std::string> SubscriptionsRunningOut(const StoredState& state, int64_t now);

}  // namespace velmora
