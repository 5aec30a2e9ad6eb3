// The sleep and network watch on Linux against real sources: a stand-in logind on a private bus
// (PrepareForSleep, and the sleep inhibitor let go once the event is out) and netlink in a network
// namespace of the test's own, whose default route is removed and added again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system_events.h"
#include "support/private_bus_linux.h"
#include "support/test_os.h"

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

// A network namespace with a veth pair, an address and a default route, made and removed by the
// test (this kernel has no dummy interfaces); the calling thread enters it while it lives.
class TestNetwork {
 public:
  TestNetwork() : name_("velmora-wake-" + std::to_string(getpid())) {
    ip_ = test::FindProgram("ip");
    if (ip_.empty() || geteuid() != 0) return;
    Ip({"netns", "del", name_});  // a leftover of a killed run
    if (Ip({"netns", "add", name_}) != 0) return;
    made_ = true;
    ready_ = Ip({"-n", name_, "link", "add", "wake0", "type", "veth", "peer", "name", "wake1"}) == 0 &&
             Ip({"-n", name_, "addr", "add", "192.0.2.1/24", "dev", "wake0"}) == 0 &&
             Ip({"-n", name_, "link", "set", "wake0", "up"}) == 0 && Ip({"-n", name_, "link", "set", "wake1", "up"}) == 0 &&
             AddDefault() == 0;
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int inside = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    ready_ = ready_ && original_ >= 0 && inside >= 0 && setns(inside, CLONE_NEWNET) == 0;
    if (inside >= 0) close(inside);
  }
  ~TestNetwork() {
    if (original_ >= 0) {
      setns(original_, CLONE_NEWNET);
      close(original_);
    }
    if (made_) Ip({"netns", "del", name_});
  }
  bool Ready() const { return ready_; }
  // ip with these arguments inside the namespace.
  int IpIn(std::vector<std::string> args) {
    args.insert(args.begin(), {"-n", name_});
    return Ip(std::move(args));
  }
  int AddDefault() { return IpIn({"route", "add", "default", "via", "192.0.2.254", "dev", "wake0"}); }
  int RemoveDefault() { return IpIn({"route", "del", "default"}); }

 private:
  int Ip(std::vector<std::string> args) {
    args.insert(args.begin(), ip_);
    return test::RunTool(args, 10000);
  }

  std::string name_;
  std::string ip_;
  int original_ = -1;
  bool made_ = false;
  bool ready_ = false;
};

TEST(LinuxSystemEvents, RouteChangesComeFromNetlinkOncePerChange) {
  TestNetwork network;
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
