// The shutdown delay on Linux: logind's "delay" inhibitor for shutdown, held on the system bus
// thread, which also waits for PrepareForShutdown(true).
#include "platform/shutdown_delay.h"

#include <unistd.h>

#include <atomic>

#include "platform/linux/system_bus.h"

namespace velmora::platform {

struct ShutdownDelay::State {
  SystemBusThread bus;
  std::atomic<int> fd{-1};
  std::atomic<bool> announced{false};
  std::function<void()> on_shutdown;
  std::function<void(bool)> on_signal;
};

ShutdownDelay::ShutdownDelay() : state_(std::make_unique<State>()) {}

ShutdownDelay::~ShutdownDelay() { Release(); }

void ShutdownDelay::Hold(const std::string& why, std::function<void()> on_shutdown) {
  State* s = state_.get();
  if (s->bus.Running()) return;
  s->on_shutdown = std::move(on_shutdown);
  s->announced.store(false);
  s->on_signal = [s](bool starting) {
    if (starting && !s->announced.exchange(true) && s->on_shutdown) s->on_shutdown();
  };
  s->bus.Start([s, why](sd_bus* bus) {
    // The signal is watched before the lock is taken, so a shutdown that starts in between is seen.
    if (!WatchLogindSignal(bus, "PrepareForShutdown", &s->on_signal)) return false;
    const int fd = TakeLogindInhibitor(bus, "shutdown", why.c_str());
    s->fd.store(fd);
    return fd >= 0;
  });
}

void ShutdownDelay::Release() {
  state_->bus.Stop();
  const int fd = state_->fd.exchange(-1);
  if (fd >= 0) close(fd);
}

bool ShutdownDelay::Held() const { return state_->fd.load() >= 0; }

}  // namespace velmora::platform
