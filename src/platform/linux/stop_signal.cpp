// SIGINT, SIGTERM and SIGHUP set one lock-free flag; the session's end arrives as one of them.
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

void StopHandled() {}

struct SessionEndWatch::State {};

SessionEndWatch::SessionEndWatch() : state_(std::make_unique<State>()) {}
SessionEndWatch::~SessionEndWatch() = default;
bool SessionEndWatch::Active() const { return true; }

}  // namespace velmora::platform
