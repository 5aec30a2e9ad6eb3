// What the client tells the user outside its window (a notification beside its item in the
// notification area): the kinds, and the subscription's days left read from its stored expiry.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/texts.h"

namespace velmora {

enum class NoticeKind { kTunnelLost, kFailover, kSubscriptionEnding, kUpdate };

struct Notice {
  NoticeKind kind = NoticeKind::kTunnelLost;
  Message title;
  Message body;
};

// Whole days from the local date of now (Unix seconds) to the date of a stored expiry
// ("ДО dd.mm.yyyy (N ДН.)"; 0 on its last day, negative once past); nothing for any other text
// (no subscription, manual keys, a provider's own words).
std::optional<int> DaysLeft(std::string_view stored_expire, int64_t now);

}  // namespace velmora
