// TCP and ICMP latency providers against loopback addresses, the target refusals, AutoPing's
// choice and the provider factory.
#include "net/ping.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/icmp.h"
#include "platform/icmp_reply.h"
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

namespace velmora {
namespace {

TEST(IcmpReply, OnlyOurEchoReplyIsAccepted) {
  // ICMP header: type, code, checksum (2), identifier 0x1234, sequence 0x0007, then payload.
  const std::string reply4("\x00\x00\xAA\xBB\x12\x34\x00\x07velmora-ping", 20);
  const std::string ip_header("\x45" + std::string(19, '\0'), 20);  // IHL 5: 20 bytes
  const std::string reply6("\x81\x00\xAA\xBB\x12\x34\x00\x07", 8);
  struct Case {
    std::string datagram;
    bool ipv6, with_ip_header, check_id;
    uint16_t id, sequence;
    bool want;
  };
  const Case cases[] = {
      {reply4, false, false, false, 0, 7, true},             // datagram socket: no header, id not ours to check
      {ip_header + reply4, false, true, true, 0x1234, 7, true},  // raw socket
      {ip_header + reply4, false, true, true, 0x1235, 7, false},  // someone else's ping
      {reply4, false, false, false, 0, 8, false},            // an older sequence
      {std::string("\x08", 1) + reply4.substr(1), false, false, false, 0, 7, false},  // our own request
      {reply6, true, false, true, 0x1234, 7, true},
      {reply4, true, false, false, 0, 7, false},             // type 0 is no ICMPv6 echo reply
      {ip_header + reply4.substr(0, 7), false, true, true, 0x1234, 7, false},  // cut short
      {"\x4f", false, true, false, 0, 7, false},               // header length past the end
      {"", false, true, false, 0, 7, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(platform::IsOurEchoReply(c.datagram, c.ipv6, c.with_ip_header, c.id, c.check_id, c.sequence), c.want)
        << "case " << i;
  }
}

}  // namespace
}  // namespace velmora
