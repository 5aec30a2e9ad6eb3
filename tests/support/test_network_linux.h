// A network namespace of the test's own with a veth pair (TAG0 and TAG1), the address 192.0.2.1/24
// on TAG0 and a default route through it, made and removed by the test with iproute2 (this
// kernel has no dummy interfaces); the calling thread enters it while it lives. Needs root.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_os.h"

namespace velmora::test {

class TestNetwork {
 public:
  explicit TestNetwork(const std::string& tag)
      : name_("velmora-" + tag + "-" + std::to_string(getpid())), link_(tag + "0") {
    ip_ = FindProgram("ip");
    if (ip_.empty() || geteuid() != 0) return;
    Ip({"netns", "del", name_});  // a leftover of a killed run
    if (Ip({"netns", "add", name_}) != 0) return;
    made_ = true;
    ready_ = IpIn({"link", "add", link_, "type", "veth", "peer", "name", tag + "1"}) == 0 &&
             IpIn({"addr", "add", "192.0.2.1/24", "dev", link_}) == 0 && IpIn({"link", "set", link_, "up"}) == 0 &&
             IpIn({"link", "set", tag + "1", "up"}) == 0 && AddDefault() == 0;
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
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Link() const { return link_; }
  // ip with these arguments inside the namespace.
  int IpIn(std::vector<std::string> args) {
    args.insert(args.begin(), {"-n", name_});
    return Ip(std::move(args));
  }
  int AddDefault() { return IpIn({"route", "add", "default", "via", "192.0.2.254", "dev", link_}); }
  int RemoveDefault() { return IpIn({"route", "del", "default"}); }

 private:
  int Ip(std::vector<std::string> args) {
    args.insert(args.begin(), ip_);
    return RunTool(args, 10000);
  }

  std::string name_;
  std::string link_;
  std::string ip_;
  int original_ = -1;
  bool made_ = false;
  bool ready_ = false;
};

}  // namespace velmora::test
