// The free-port test binds the way the core's listener will: on Linux a port whose last
// connections wait in TIME_WAIT is free (the core's listener reuses addresses), a live listener
// is not; on Windows the exclusive-use bind stays.
#include <gtest/gtest.h>

#include <string>

#include "core/local_ports.h"
#include "platform/tcp_socket.h"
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

}  // namespace
}  // namespace velmora
