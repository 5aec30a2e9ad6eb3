// TCP and ICMP latency providers against loopback addresses, the target refusals, AutoPing's
// choice and the provider factory.
#include "net/ping.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/icmp.h"
#include "platform/tcp_socket.h"
#include "support/loopback_http.h"

namespace velmora {
namespace {

// 127.0.0.2 is a loopback address the refusal list does not name, so it is really measured.
constexpr char kOtherLoopback[] = "127.0.0.2";

int CountPendingConnections(platform::TcpListener& listener) {
  int count = 0;
  while (listener.Accept(100).Valid()) ++count;
  return count;
}

TEST(PingTargets, RefusedHostsAreNeverContacted) {
  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen(0, "127.0.0.1"));
  for (const char* host : {"127.0.0.1", "localhost", "::1", "0.0.0.0", ""}) {
    PingTarget target{host, listener.Port(), false, "key"};
    platform::SocketAddress address;
    EXPECT_FALSE(ResolveTarget(target, target.port, address)) << host;
    EXPECT_EQ(TcpPing().Measure(target), -1) << host;
    EXPECT_EQ(IcmpPing().Measure(target), -1) << host;
    EXPECT_EQ(AutoPing().Measure(target), -1) << host;
  }
  EXPECT_EQ(CountPendingConnections(listener), 0);
}

TEST(TcpPing, MeasuresThreeHandshakesToAnOpenPort) {
  platform::TcpListener listener;
  if (!listener.Listen(0, kOtherLoopback)) GTEST_SKIP() << "cannot bind " << kOtherLoopback << " here";
  PingTarget target{kOtherLoopback, listener.Port(), false, "key"};
  EXPECT_GE(TcpPing().Measure(target), 1);
  EXPECT_EQ(CountPendingConnections(listener), 3);
}

TEST(TcpPing, PortsOutOfRangeAndClosedPortsGiveMinusOneAtOnce) {
  for (int port : {0, -1, 65536}) EXPECT_EQ(TcpPing().Measure(PingTarget{kOtherLoopback, port, false, ""}), -1);
  int closed = test::UnusedLoopbackPort();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TcpPing().Measure(PingTarget{kOtherLoopback, closed, false, ""}), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(IcmpPing, EchoToAnotherLoopbackAddress) {
  if (!platform::IcmpPermitted(platform::kFamilyIpv4)) {
    GTEST_SKIP() << "this process may not open ICMP sockets (no CAP_NET_RAW, ping_group_range excludes it)";
  }
  EXPECT_GE(IcmpPing().Measure(PingTarget{kOtherLoopback, 0, true, ""}), 1);
}

TEST(AutoPing, UdpProtocolsAreMeasuredByIcmpOthersByTcp) {
  // A TCP listener and a UDP flag: AutoPing must not time the TCP handshake.
  platform::TcpListener listener;
  if (!listener.Listen(0, kOtherLoopback)) GTEST_SKIP() << "cannot bind " << kOtherLoopback << " here";
  AutoPing ping;
  EXPECT_GE(ping.Measure(PingTarget{kOtherLoopback, listener.Port(), false, ""}), 1);
  EXPECT_EQ(CountPendingConnections(listener), 3);
  int udp = ping.Measure(PingTarget{kOtherLoopback, listener.Port(), true, ""});
  EXPECT_EQ(CountPendingConnections(listener), 0);
  if (platform::IcmpPermitted(platform::kFamilyIpv4)) {
    EXPECT_GE(udp, 1);
  }
}

TEST(MakePingProvider, MethodsPickTheirProviderAndParallelism) {
  struct Case {
    const char* method;
    int parallel;
    bool real;
  };
  const Case cases[] = {{"tcp", 4, false}, {"icmp", 4, false}, {"real", 3, true}, {"auto", 4, false},
                        {"", 4, false},    {"TCP", 4, false}};
  for (const Case& c : cases) {
    PingProviderPtr p = MakePingProvider(c.method, PingContext{});
    ASSERT_TRUE(p) << c.method;
    EXPECT_EQ(p->MaxParallel(), c.parallel) << c.method;
    EXPECT_EQ(dynamic_cast<RealDelayPing*>(p.get()) != nullptr, c.real) << c.method;
  }
  EXPECT_NE(dynamic_cast<TcpPing*>(MakePingProvider("tcp", {}).get()), nullptr);
  EXPECT_NE(dynamic_cast<IcmpPing*>(MakePingProvider("icmp", {}).get()), nullptr);
  EXPECT_NE(dynamic_cast<AutoPing*>(MakePingProvider("TCP", {}).get()), nullptr);
}

}  // namespace
}  // namespace velmora
