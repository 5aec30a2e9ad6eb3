// The sleep and network watch on Windows: its hidden window given the power broadcasts as the
// system sends them, and the network change path with a source the test fires itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system_events.h"
#include "platform/windows/system_events_windows.h"

namespace velmora {
namespace {

using platform::SystemEvent;
using namespace std::chrono_literals;

class InjectedChanges final : public platform::NetworkChangeSource {
 public:
  explicit InjectedChanges(std::atomic<int>* stops) : stops_(stops) {}
  bool Start(std::function<void()> on_change) override {
    on_change_ = std::move(on_change);
    return true;
  }
  void Stop() override { ++*stops_; }
  std::function<void()> on_change_;

 private:
  std::atomic<int>* stops_;
};

struct Recorder {
  std::mutex mutex;
  std::vector<SystemEvent> events;
  platform::SystemEventCallback Callback() {
    return [this](SystemEvent e) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(e);
    };
  }
  std::vector<SystemEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

TEST(WindowsSystemEvents, PowerBroadcastsAndInjectedNetworkChangesBecomeEvents) {
  Recorder recorder;
  std::atomic<int> stops{0};
  auto source = std::make_unique<InjectedChanges>(&stops);
  InjectedChanges* changes = source.get();
  auto watch = platform::WatchSystemEvents(recorder.Callback(), std::move(source));
  HWND window = FindWindowW(platform::kSystemEventsWindowClass, nullptr);
  ASSERT_NE(window, nullptr);

  struct Case {
    WPARAM type;
    std::vector<SystemEvent> adds;
  } cases[] = {
      {PBT_APMSUSPEND, {SystemEvent::Suspending}},
      {PBT_APMRESUMEAUTOMATIC, {SystemEvent::Resumed}},
      {PBT_APMRESUMESUSPEND, {SystemEvent::Resumed}},
      {PBT_APMPOWERSTATUSCHANGE, {}},  // on battery or mains: nothing for the tunnel
  };
  std::vector<SystemEvent> expected;
  for (const Case& c : cases) {
    // The window procedure answers TRUE to every power broadcast (it grants a suspend request).
    EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, c.type, 0), TRUE) << c.type;
    expected.insert(expected.end(), c.adds.begin(), c.adds.end());
    EXPECT_EQ(recorder.Events(), expected) << c.type;
  }

  // The IP helper calls back on a thread pool thread: the same path, from another thread.
  std::thread([changes] { changes->on_change_(); }).join();
  expected.push_back(SystemEvent::NetworkChanged);
  EXPECT_EQ(recorder.Events(), expected);

  watch.reset();
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(FindWindowW(platform::kSystemEventsWindowClass, nullptr), nullptr);
}

// The system's own source registers its two notifications and cancels them again.
TEST(WindowsSystemEvents, TheIpHelperSourceRegistersAndCancels) {
  auto source = platform::IpHelperChanges();
  std::atomic<int> calls{0};
  EXPECT_TRUE(source->Start([&calls] { ++calls; }));
  source->Stop();
  source->Stop();  // twice is fine
}

}  // namespace
}  // namespace velmora
