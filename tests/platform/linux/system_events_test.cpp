// The sleep and network watch on Linux against real sources: a stand-in logind on a private bus
// (PrepareForSleep, and the sleep inhibitor let go once the event is out) and netlink in a network
// namespace of the test's own, whose default route is removed and added again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system_events.h"
#include "support/private_bus_linux.h"
#include "support/test_network_linux.h"

namespace velmora {
namespace {

using platform::SystemEvent;
using namespace std::chrono_literals;

const std::vector<std::string> kSleepLock = {"sleep:delay:Velmora VPN"};

// The events a watch delivered, waited for from the test's thread.
class Recorder {
 public:
  platform::SystemEventCallback Callback() {
    return [this](SystemEvent e) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(e);
      changed_.notify_all();
    };
  }
  bool WaitFor(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }
  std::vector<SystemEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SystemEvent> events_;
};

TEST(LinuxSystemEvents, SleepComesFromLogindWithTheLockLetGoOnceItIsOut) {
  test::TestLogind logind;
  ASSERT_TRUE(logind.Started()) << "dbus-daemon or the stand-in logind did not start";
  Recorder recorder;
  auto watch = platform::WatchSystemEvents(recorder.Callback());
  ASSERT_TRUE(logind.WaitForInhibitors(kSleepLock, 5000)) << testing::PrintToString(logind.Inhibitors());

  ASSERT_TRUE(logind.Emit("PrepareForSleep", true));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_TRUE(logind.WaitForInhibitors({}, 5000)) << testing::PrintToString(logind.Inhibitors());
  ASSERT_TRUE(logind.Emit("PrepareForSleep", false));
  ASSERT_TRUE(recorder.WaitFor(2));
  EXPECT_EQ(recorder.Events(), (std::vector<SystemEvent>{SystemEvent::Suspending, SystemEvent::Resumed}));
  EXPECT_TRUE(logind.WaitForInhibitors(kSleepLock, 5000)) << testing::PrintToString(logind.Inhibitors());
  watch.reset();
  EXPECT_TRUE(logind.WaitForInhibitors({}, 5000));
}

TEST(LinuxSystemEvents, RouteChangesComeFromNetlinkOncePerChange) {
  test::TestNetwork network("wake");
  if (!network.Ready()) GTEST_SKIP() << "needs root and iproute2 to make a network namespace";
  Recorder recorder;
  auto watch = platform::WatchSystemEvents(recorder.Callback());
  EXPECT_TRUE(platform::HasDefaultRoute());

  ASSERT_EQ(network.RemoveDefault(), 0);
  ASSERT_TRUE(recorder.WaitFor(1)) << "no event for the removed route";
  EXPECT_FALSE(platform::HasDefaultRoute());
  ASSERT_EQ(network.AddDefault(), 0);
  ASSERT_TRUE(recorder.WaitFor(2)) << "no event for the added route";
  EXPECT_TRUE(platform::HasDefaultRoute());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.Events(), (std::vector<SystemEvent>{SystemEvent::NetworkChanged, SystemEvent::NetworkChanged}));

  // A route that is no default one, and the same default route replaced by itself, change nothing.
  recorder.Clear();
  ASSERT_EQ(network.IpIn({"route", "add", "198.51.100.0/24", "via", "192.0.2.254"}), 0);
  ASSERT_EQ(network.IpIn({"route", "replace", "default", "via", "192.0.2.254", "dev", "wake0"}), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(recorder.Events().empty()) << recorder.Events().size();
  // An address appearing is a change.
  ASSERT_EQ(network.IpIn({"addr", "add", "192.0.2.7/24", "dev", "wake0"}), 0);
  EXPECT_TRUE(recorder.WaitFor(1));
}

}  // namespace
}  // namespace velmora
