// The system bus for logind's services, served by a thread of its own: the thread opens the bus
// (DBUS_SYSTEM_BUS_ADDRESS when set, as sd-bus reads it), runs its owner's set-up there, then
// dispatches until stopped. The connection never leaves that thread.
#pragma once
#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <thread>

namespace velmora::platform {

inline constexpr const char kLogindService[] = "org.freedesktop.login1";
inline constexpr const char kLogindPath[] = "/org/freedesktop/login1";
inline constexpr const char kLogindManager[] = "org.freedesktop.login1.Manager";

class SystemBusThread {
 public:
  SystemBusThread() = default;
  ~SystemBusThread() { Stop(); }
  SystemBusThread(const SystemBusThread&) = delete;
  SystemBusThread& operator=(const SystemBusThread&) = delete;

  // set_up runs on the thread once the bus is open; when it returns false the thread ends.
  // False when the thread cannot be started. Once started, Stop() before starting again.
  bool Start(std::function<bool(sd_bus*)> set_up);
  // Wakes the thread and joins it. Not from the thread itself.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  void Loop(const std::function<bool(sd_bus*)>& set_up);

  std::thread thread_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
};

// Takes a logind inhibitor lock (what "shutdown" or "sleep", mode "delay"), answered within 5 s:
// its descriptor (close-on-exec), or -1.
int TakeLogindInhibitor(sd_bus* bus, const char* what, const char* why);

// Calls on_signal(value) for each of logind's signals `member` with one boolean (PrepareForShutdown,
// PrepareForSleep) sent by logind itself. False when the match cannot be added.
bool WatchLogindSignal(sd_bus* bus, const char* member, std::function<void(bool)>* on_signal);

}  // namespace velmora::platform
