// SIGINT and SIGTERM set one lock-free flag.
#include "platform/stop_signal.h"

#include <signal.h>

#include <atomic>

namespace velmora::platform {
namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

}  // namespace

void InstallStopHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

bool StopRequested() { return g_stop.load(); }

}  // namespace velmora::platform
