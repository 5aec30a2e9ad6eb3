// The socket layer the pings, the doctor and the loopback servers stand on: how a timed connect
// ends, how a read tells data, the peer's end, a reset and a time-out apart, and the local port
// checks built on the same calls.
#include "platform/tcp_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/local_ports.h"
#include "support/test_os.h"

namespace velmora {
namespace {

// A port nothing listens on: a listener's, just closed.
int ClosedPort() {
  platform::TcpListener listener;
  if (!listener.Listen(0)) return 0;
  const int port = listener.Port();
  listener.Close();
  return port;
}

bool NeverStop(void*) { return false; }

// Address text both ways: the dotted IPv4 form is read strictly, and numeric answers of the
// resolver come back in the recommended text form (the doctor shows them and the connects use them).
TEST(TcpSocket, AddressTextIsReadStrictlyAndWrittenInItsRecommendedForm) {
  const struct {
    const char* text;
    bool valid;
  } ipv4[] = {
      {"127.0.0.1", true}, {"127.255.0.9", true}, {"0.0.0.0", true},    {"127.0.0", false},
      {"127.0.0.1.", false}, {"256.0.0.1", false}, {"01.2.3.4", false},  {"1.2.3.4 ", false},
      {"", false},          {"a.b.c.d", false},    {"1..2.3", false},    {"1234.1.1.1", false},
  };
  for (const auto& c : ipv4) {
    platform::SocketAddress address;
    ASSERT_EQ(platform::LoopbackAddress(c.text, 80, address), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(platform::AddressText(address), c.text);
    }
  }

  const struct {
    const char* host;
    const char* text;
  } numeric[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},   // the longer zero run is the one shortened
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},           // of two equal runs, the first
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},        // a single zero group stays
      {"fe80::", "fe80::"},
      {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},
  };
  for (const auto& c : numeric) {
    std::vector<platform::SocketAddress> all;
    ASSERT_EQ(platform::ResolveAll(c.host, 443, all), platform::ResolveOutcome::kFound) << c.host;
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(platform::AddressText(all.front()), c.text) << c.host;
  }
  EXPECT_EQ(platform::AddressText(platform::SocketAddress{}), "");
}

TEST(TcpSocket, ConnectToTellsAConnectionARefusalAndNoAddressApart) {
  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen(0));
  const int closed = ClosedPort();
  ASSERT_GT(closed, 0);

  struct Case {
    const char* what;
    int port;  // 0: an empty address
    platform::ConnectOutcome expected;
  };
  const Case cases[] = {
      {"listening port", listener.Port(), platform::ConnectOutcome::kConnected},
      {"closed port", closed, platform::ConnectOutcome::kRefused},
      {"empty address", 0, platform::ConnectOutcome::kFailed},
  };
  for (const Case& c : cases) {
    platform::SocketAddress address;
    if (c.port != 0) {
      ASSERT_TRUE(platform::LoopbackAddress("127.0.0.1", c.port, address)) << c.what;
    }
    platform::TcpStream stream;
    double elapsed_ms = -1;
    EXPECT_EQ(platform::ConnectTo(address, 3000, NeverStop, nullptr, stream, elapsed_ms), c.expected) << c.what;
    EXPECT_EQ(stream.Valid(), c.expected == platform::ConnectOutcome::kConnected) << c.what;
    EXPECT_GE(elapsed_ms, 0) << c.what;
    EXPECT_LT(elapsed_ms, 3000) << c.what << ": a loopback answer, never the whole time-out";
    if (c.expected != platform::ConnectOutcome::kConnected) continue;
    // The connection carries bytes both ways.
    platform::TcpStream served = listener.Accept(3000);
    ASSERT_TRUE(served.Valid());
    ASSERT_TRUE(stream.SendAll("ping"));
    char buffer[16];
    ASSERT_EQ(served.Receive(buffer, sizeof(buffer), 3000), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
  }
  // The blocking forms agree.
  platform::SocketAddress open_address, closed_address;
  ASSERT_TRUE(platform::LoopbackAddress("127.0.0.1", listener.Port(), open_address));
  ASSERT_TRUE(platform::LoopbackAddress("127.0.0.1", closed, closed_address));
  EXPECT_GE(platform::TimedConnect(open_address, 3000), 0);
  EXPECT_EQ(platform::TimedConnect(closed_address, 3000), -1);
}

TEST(TcpSocket, ReadsTellDataTheEndOfStreamAndATimeOutApart) {
  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen(0));
  const auto pair = [&](platform::TcpStream& client, platform::TcpStream& served) {
    ASSERT_TRUE(client.ConnectLoopback(listener.Port(), 3000));
    served = listener.Accept(3000);
    ASSERT_TRUE(served.Valid());
  };
  char buffer[16];
  {
    platform::TcpStream client, served;
    pair(client, served);
    EXPECT_EQ(client.Receive(buffer, sizeof(buffer), 50), -1) << "nothing sent: the time runs out";
    ASSERT_TRUE(served.SendAll("x"));
    served.ShutdownSend();
    EXPECT_EQ(client.ReceiveOrReset(buffer, sizeof(buffer), 3000), 1);
    EXPECT_EQ(client.ReceiveOrReset(buffer, sizeof(buffer), 3000), 0) << "the peer's orderly end";
  }
  platform::TcpStream closed;
  EXPECT_EQ(closed.Receive(buffer, sizeof(buffer), 10), -1);
  EXPECT_FALSE(closed.SendAll("x"));
  EXPECT_FALSE(listener.Accept(50).Valid()) << "no client came";
}

TEST(TcpSocket, AResetIsNotAnOrderlyEnd) {
  if (test::RunningUnderWine()) GTEST_SKIP() << "Wine ends a socket closed with SO_LINGER 0 in order, without a reset";
  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen(0));
  char buffer[16];
  for (const bool or_reset : {true, false}) {
    platform::TcpStream client;
    ASSERT_TRUE(client.ConnectLoopback(listener.Port(), 3000));
    platform::TcpStream served = listener.Accept(3000);
    ASSERT_TRUE(served.Valid());
    served.Reset();
    if (or_reset) {
      EXPECT_EQ(client.ReceiveOrReset(buffer, sizeof(buffer), 3000), -2);
    } else {
      EXPECT_EQ(client.Receive(buffer, sizeof(buffer), 3000), -1) << "Receive folds a reset into its errors";
    }
  }
}

TEST(TcpSocket, PortChecksSeeALiveListenerAndItsEnd) {
  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen(0));
  const int port = listener.Port();
  EXPECT_FALSE(platform::TryBindLocal(port));
  EXPECT_TRUE(platform::CanConnectLocal(port, 3000));
  listener.Close();
  EXPECT_FALSE(platform::CanConnectLocal(port, 3000));
  EXPECT_FALSE(platform::TryBindLocal(0));
  EXPECT_FALSE(platform::TryBindLocal(65536));
  const int chosen = platform::BindEphemeralLocal();
  EXPECT_GT(chosen, 0);
  EXPECT_LT(chosen, 65536);
}

}  // namespace
}  // namespace velmora
