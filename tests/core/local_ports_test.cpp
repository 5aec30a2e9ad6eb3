// The free-port test binds the way the core's listener will: on Linux a port whose last
// connections wait in TIME_WAIT is free (the core's listener reuses addresses), a live listener
// is not; on Windows the exclusive-use bind stays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "core/local_ports.h"
#include "platform/tcp_socket.h"
#include "support/port_range.h"
#include "support/test_os.h"

namespace velmora {
namespace {

// Serves one connection on a fresh listener and closes the served end first, as a proxy does
// after a reply: that end then waits in TIME_WAIT on the listener's port. Returns the port.
int PortWithAConnectionInTimeWait(platform::TcpListener& listener) {
  if (!listener.Listen(0)) return 0;
  platform::TcpStream client;
  if (!client.ConnectLoopback(listener.Port(), 2000)) return 0;
  platform::TcpStream served = listener.Accept(2000);
  if (!served.Valid()) return 0;
  served.SendAll("HTTP/1.1 204 No Content\r\n\r\n");
  served.Close();
  char buffer[64];
  while (client.Receive(buffer, sizeof(buffer), 2000) > 0) {
  }
  client.Close();
  return listener.Port();
}

TEST(LocalPorts, ALiveListenerHoldsItsPortAndTimeWaitDoesNotOnLinux) {
  platform::TcpListener listener;
  const int port = PortWithAConnectionInTimeWait(listener);
  ASSERT_GT(port, 0);
  EXPECT_FALSE(IsLocalPortFree(port));
  EXPECT_NE(FindFreeLocalPort(port, 0), port);
  listener.Close();
  if (test::IsWindowsBuild()) return;  // Windows keeps the exclusive-use bind, whatever TIME_WAIT does
  ASSERT_TRUE(test::HasTimeWaitOnLocalPort(port)) << "the served end should wait in TIME_WAIT on " << port;
  EXPECT_TRUE(IsLocalPortFree(port));
  EXPECT_EQ(FindFreeLocalPort(port, 0), port);
}

// The plan VELMORA_PORT_BASE names: a range of its own from the base, or the built-in ports
// when the value is missing or out of bounds.
TEST(LocalPortPlan, TheBaseVariableMovesEveryPortIntoOneRange) {
  const char* held = std::getenv(kPortBaseEnvVar);
  const std::string saved = held ? held : "";
  struct Case {
    const char* value;
    int tunnel_http, probe_first, probe_last;
  };
  const LocalPortPlan builtin;
  const Case cases[] = {
      {"24000", 24000, 24040, 24399},
      {"1024", 1024, 1064, 1423},
      {"", builtin.tunnel_http, builtin.probe_first, builtin.probe_last},
      {"24000x", builtin.tunnel_http, builtin.probe_first, builtin.probe_last},
      {"80", builtin.tunnel_http, builtin.probe_first, builtin.probe_last},
      {"65300", builtin.tunnel_http, builtin.probe_first, builtin.probe_last},  // the range would pass 65535
  };
  for (const Case& c : cases) {
    test::SetProcessEnvironment(kPortBaseEnvVar, c.value);
    const LocalPortPlan plan = CurrentPortPlan();
    EXPECT_EQ(plan.tunnel_http, c.tunnel_http) << c.value;
    EXPECT_EQ(plan.probe_first, c.probe_first) << c.value;
    EXPECT_EQ(plan.probe_last, c.probe_last) << c.value;
  }
  test::SetProcessEnvironment(kPortBaseEnvVar, saved);
  EXPECT_EQ(builtin.tunnel_http, 10808);
  EXPECT_EQ(builtin.probe_first, 21080);
  EXPECT_EQ(builtin.probe_last, 22980);
}

// The test main took a range for this process (or kept the one the Wine runner took for its run)
// and holds its lock: no other process, nor another claim in this one, gets it while this
// process lives. The ranges overlap neither each other nor the built-in ports.
TEST(LocalPortPlan, ThisTestProcessHoldsARangeOfItsOwn) {
  const LocalPortPlan plan = CurrentPortPlan();
  ASSERT_NE(plan.tunnel_http, LocalPortPlan{}.tunnel_http) << "the test main set no range";
  if (test::PortRangeClaimedHere()) {
    EXPECT_FALSE(test::HoldLockFile(test::PortRangeLockPath(plan.tunnel_http), false));
  }
  // The built-in tunnel search (both ports, 31 each) and the probe range with its fallback search.
  std::set<int> ports;
  for (int port = 10808; port < 10808 + kPortSearchCount + 2; ++port) ports.insert(port);
  for (int port = 21080; port < 23000 + kPortSearchCount; ++port) ports.insert(port);
  for (int i = 0; i < test::PortRangeCount(); ++i) {
    const int base = test::PortRangeBase(i);
    EXPECT_LE(base + kPortRangeSize, 32768) << base;  // below Linux's ephemeral ports
    for (int port = base; port < base + kPortRangeSize; ++port) EXPECT_TRUE(ports.insert(port).second) << port;
  }
}

}  // namespace
}  // namespace velmora
