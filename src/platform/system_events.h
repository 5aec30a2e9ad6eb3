// What the system tells about sleep and the network: the machine is about to sleep, it woke up,
// or a network interface or route changed. Windows: WM_POWERBROADCAST on a hidden window of the
// watch's own and the IP helper's interface and route change notifications. Linux: logind's
// PrepareForSleep on the system bus (with a "delay" inhibitor for sleep, let go once the event is
// delivered) and route and address changes over netlink.
#pragma once
#include <functional>
#include <memory>

namespace velmora::platform {

enum class SystemEvent { Suspending, Resumed, NetworkChanged };

using SystemEventCallback = std::function<void(SystemEvent)>;

// Delivers events to its callback, from threads of its own, until it is destroyed (which joins
// them). A part that cannot be watched on this system (no logind, no netlink) is left out.
class SystemEventWatch {
 public:
  virtual ~SystemEventWatch() = default;
};

std::unique_ptr<SystemEventWatch> WatchSystemEvents(SystemEventCallback on_event);

// A default route exists now (IPv4 or IPv6): the network is usable again after a wake-up.
bool HasDefaultRoute();

// The window class of the Windows watch's hidden window (tests send it power messages).
inline constexpr const wchar_t kSystemEventsWindowClass[] = L"VelmoraSystemEvents";

}  // namespace velmora::platform
