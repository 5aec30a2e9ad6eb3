// The interfaces and the route out read over rtnetlink, in a network namespace of the test's own:
// a TUN device the test holds open (up, then switched off, then gone), a TUN device nobody holds,
// and the default route moved between it and the veth link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "platform/network_routes.h"
#include "support/test_network_linux.h"

namespace velmora {
namespace {

// A TUN device made in the calling thread's namespace, kept while the test holds its file.
class HeldTun {
 public:
  explicit HeldTun(const char* name) : fd_(open("/dev/net/tun", O_RDWR | O_CLOEXEC)) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (fd_ >= 0 && ioctl(fd_, TUNSETIFF, &request) != 0) Close();
  }
  ~HeldTun() { Close(); }
  bool Made() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

const platform::NetworkLink* Find(const platform::RouteFacts& facts, const std::string& name) {
  for (const platform::NetworkLink& link : facts.links) {
    if (link.name == name) return &link;
  }
  return nullptr;
}

TEST(LinuxRouteFacts, TunStateAndTheRouteOutComeFromTheNamespaceItself) {
  test::TestNetwork network("route");
  if (!network.Ready()) GTEST_SKIP() << "needs root and iproute2 to make a network namespace";
  HeldTun tun("vtun0");
  ASSERT_TRUE(tun.Made()) << "no /dev/net/tun";
  ASSERT_EQ(network.IpIn({"addr", "add", "10.9.0.1/24", "dev", "vtun0"}), 0);
  ASSERT_EQ(network.IpIn({"link", "set", "vtun0", "up"}), 0);

  // The default route still leaves by the veth link; the TUN device is up beside it.
  platform::RouteFacts facts = platform::QueryRouteFacts("1.1.1.1");
  ASSERT_TRUE(facts.known);
  const platform::NetworkLink* veth = Find(facts, network.Link());
  const platform::NetworkLink* vtun = Find(facts, "vtun0");
  ASSERT_NE(veth, nullptr);
  ASSERT_NE(vtun, nullptr);
  EXPECT_FALSE(veth->tun);
  EXPECT_TRUE(vtun->tun);
  EXPECT_TRUE(vtun->up);
  EXPECT_EQ(facts.route_link, veth->index);
  const uint32_t vtun_index = vtun->index;

  // Through the TUN device; and a route of two halves, as tunnels set, counts like a default one.
  ASSERT_EQ(network.IpIn({"route", "replace", "default", "dev", "vtun0"}), 0);
  EXPECT_EQ(platform::QueryRouteFacts("1.1.1.1").route_link, vtun_index);
  ASSERT_EQ(network.RemoveDefault(), 0);
  ASSERT_EQ(network.AddDefault(), 0);
  ASSERT_EQ(network.IpIn({"route", "add", "0.0.0.0/1", "dev", "vtun0"}), 0);
  ASSERT_EQ(network.IpIn({"route", "add", "128.0.0.0/1", "dev", "vtun0"}), 0);
  EXPECT_EQ(platform::QueryRouteFacts("1.1.1.1").route_link, vtun_index);

  // Switched off, it is down and the route falls back to the veth link.
  ASSERT_EQ(network.IpIn({"link", "set", "vtun0", "down"}), 0);
  facts = platform::QueryRouteFacts("1.1.1.1");
  ASSERT_NE(Find(facts, "vtun0"), nullptr);
  EXPECT_FALSE(Find(facts, "vtun0")->up);
  EXPECT_EQ(facts.route_link, Find(facts, network.Link())->index);

  // Let go by its program, the device is gone; with no default route there is no route out.
  tun.Close();
  ASSERT_EQ(network.RemoveDefault(), 0);
  facts = platform::QueryRouteFacts("1.1.1.1");
  ASSERT_TRUE(facts.known);
  EXPECT_EQ(Find(facts, "vtun0"), nullptr);
  EXPECT_EQ(facts.route_link, 0u);

  // A persistent TUN device nobody holds is switched on but has no carrier: not up.
  ASSERT_EQ(network.IpIn({"tuntap", "add", "dev", "vtun1", "mode", "tun"}), 0);
  ASSERT_EQ(network.IpIn({"link", "set", "vtun1", "up"}), 0);
  facts = platform::QueryRouteFacts("1.1.1.1");
  ASSERT_NE(Find(facts, "vtun1"), nullptr);
  EXPECT_TRUE(Find(facts, "vtun1")->tun);
  EXPECT_FALSE(Find(facts, "vtun1")->up);
}

TEST(LinuxRouteFacts, AnAddressThatIsNoneIsNoAnswer) {
  EXPECT_FALSE(platform::QueryRouteFacts("not an address").known);
}

}  // namespace
}  // namespace velmora
