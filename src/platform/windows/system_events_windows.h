// The pieces of the Windows system event watch that tests replace: where network changes come
// from (the IP helper's notifications by default).
#pragma once
#include <functional>
#include <memory>

#include "platform/system_events.h"

namespace velmora::platform {

class NetworkChangeSource {
 public:
  virtual ~NetworkChangeSource() = default;
  // Calls on_change, from any thread, for each change until Stop; false when nothing is watched.
  virtual bool Start(std::function<void()> on_change) = 0;
  // Returns once no call of on_change runs any more.
  virtual void Stop() = 0;
};

// NotifyIpInterfaceChange and NotifyRouteChange2 for every address family.
std::unique_ptr<NetworkChangeSource> IpHelperChanges();

// The watch with the network changes of source.
std::unique_ptr<SystemEventWatch> WatchSystemEvents(SystemEventCallback on_event,
                                                    std::unique_ptr<NetworkChangeSource> source);

}  // namespace velmora::platform
