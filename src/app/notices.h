// What the client tells the user outside its window (a notification beside its item in the
// notification area).
#pragma once
#include "base/texts.h"

namespace velmora {

enum class NoticeKind { kTunnelLost, kFailover, kSubscriptionEnding, kUpdate };

struct Notice {
  NoticeKind kind = NoticeKind::kTunnelLost;
  Message title;
  Message body;
};

}  // namespace velmora
