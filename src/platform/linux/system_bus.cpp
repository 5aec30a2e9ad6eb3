// The system bus thread: sd-bus dispatch with poll() on the bus and an eventfd that wakes it for
// a stop; logind's Inhibit call and its boolean signals.
#include "platform/linux/system_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>

namespace velmora::platform {
namespace {

// sd-bus counts this in microseconds, so 5'000'000 is 5 s. The call blocks the bus thread for up
// to that long.
constexpr uint64_t kInhibitTimeoutUs = 5'000'000;

int OnLogindSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
  int value = 0;
  // The "b" type is read into an int, not a bool, because sd-bus writes four bytes for it. A
  // message of another shape is ignored.
  if (sd_bus_message_read(message, "b", &value) < 0) return 0;
  auto* on_signal = static_cast<std::function<void(bool)>*>(userdata);
  if (on_signal != nullptr && *on_signal) (*on_signal)(value != 0);
  return 0;
}

}  // namespace

bool SystemBusThread::Start(std::function<bool(sd_bus*)> set_up) {
  // The thread stays joinable after Loop has returned by itself, so a second Start reports true
  // without running the new set_up until Stop has joined the old thread.
  if (thread_.joinable()) return true;
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  stop_.store(false);
  thread_ = std::thread([this, set_up = std::move(set_up)] { Loop(set_up); });
  return true;
}

void SystemBusThread::Stop() {
  if (!thread_.joinable()) return;
  // The flag is set before the eventfd is written, so the loop finds it set when poll wakes. The
  // descriptor is closed only after the join, because the loop still polls it until then.
  stop_.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof(one));
  thread_.join();
  close(wake_fd_);
  wake_fd_ = -1;
}

void SystemBusThread::Loop(const std::function<bool(sd_bus*)>& set_up) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return;
  if (set_up(bus)) {
    while (!stop_.load()) {
      const int r = sd_bus_process(bus, nullptr);
      if (r < 0) break;  // the bus went away
      // A positive result means something was handled and more may be queued, so poll is reached
      // only once sd-bus has nothing left to do.
      if (r > 0) continue;
      uint64_t timeout_us = UINT64_MAX;
      sd_bus_get_timeout(bus, &timeout_us);
      int timeout_ms = -1;
      if (timeout_us != UINT64_MAX) {
        // An absolute time on the monotonic clock.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
        // Rounded up to whole milliseconds: 1500 us left gives 2 ms. Rounding down would wake poll
        // before the deadline and spin. A deadline already past gives 0.
        timeout_ms = timeout_us > now_us ? static_cast<int>((timeout_us - now_us + 999) / 1000) : 0;
      }
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
    }
  }
  sd_bus_flush_close_unref(bus);
}

int TakeLogindInhibitor(sd_bus* bus, const char* what, const char* why) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int fd = -1;
  // Each step runs only if the one before succeeded. After a failure the remaining pointers are
  // still null, which the unref calls below accept.
  int r = sd_bus_message_new_method_call(bus, &call, kLogindService, kLogindPath, kLogindManager, "Inhibit");
  if (r >= 0) r = sd_bus_message_append(call, "ssss", what, "Velmora VPN", why, "delay");
  if (r >= 0) r = sd_bus_call(bus, call, kInhibitTimeoutUs, &error, &reply);
  int received = -1;
  if (r >= 0 && sd_bus_message_read(reply, "h", &received) >= 0 && received >= 0) {
    // The duplicate outlives the reply, which closes its own descriptor when freed. The minimum of
    // 3 keeps it off the standard streams.
    fd = fcntl(received, F_DUPFD_CLOEXEC, 3);  // the message owns the one it carries
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return fd;
}

bool WatchLogindSignal(sd_bus* bus, const char* member, std::function<void(bool)>* on_signal) {
  // With no slot asked for, the match lasts as long as the connection. Only the pointer on_signal
  // is kept, so the function it points to must outlive the bus thread's loop.
  return sd_bus_match_signal(bus, nullptr, kLogindService, kLogindPath, kLogindManager, member, OnLogindSignal,
                             on_signal) >= 0;
}

}  // namespace velmora::platform
