// The shutdown delay against a stand-in logind on a private bus: the connection manager holds a
// "delay" inhibitor exactly while a proxy of ours is in force, and logind's announcement of a
// shutdown takes the tunnel down and puts the user's settings back before the lock is let go.
#include <gtest/gtest.h>

#include "base/event_log.h"
#include "connection/connection_manager.h"
#include "connection/system_proxy.h"
#include "support/core_fixtures.h"
#include "support/port_taken.h"
#include "support/private_bus_linux.h"
#include "support/scoped_env.h"
#include "support/test_paths.h"
#include "support/tunnel_harness.h"

namespace velmora {
namespace {

const std::vector<std::string> kHeld = {"shutdown:delay:Velmora VPN"};

ProxySnapshot UsersProxy() {
  ProxySnapshot s;
  s.enable = 1;
  s.server = "corp:3128";
  s.has_server = true;
  return s;
}

struct Rig {
  Rig() {
    core = test::MakeFakeCore(dir.path(), "good");
    std::filesystem::create_directories(data);
    store.Set(UsersProxy());
    manager = std::make_unique<ConnectionManager>(dir / "core", data, &log, &proxy, sink.Callback(),
                                                  [](int, int, uint32_t, std::stop_token) { return 42; });
  }
  ConnectRequest Request(const std::string& mode) const {
    ConnectRequest r;
    r.url = test::TestKey("Node");
    r.name = "Node";
    r.settings.mode = mode;
    return r;
  }
  test::TempDir dir;
  std::filesystem::path core;
  std::filesystem::path data = dir / "data";
  EventLog log;
  test::MemoryProxyStore store;
  SystemProxy proxy{data / "proxy_backup.json", &store};
  test::EventSink sink;
  std::unique_ptr<ConnectionManager> manager;
};

TEST(ShutdownDelay, HeldWhileOurProxyIsInForceAndAShutdownRestoresFirst) {
  test::TestLogind logind;
  ASSERT_TRUE(logind.Started()) << "dbus-daemon or the stand-in logind did not start";
  Rig rig;
  EXPECT_TRUE(logind.WaitForInhibitors({}, 1000));

  // Connected in proxy mode: held; a clean disconnect lets it go.
  rig.manager->RequestConnect(rig.Request("proxy"));
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << rig.log.JoinedText(false) << test::PortTakenNote(rig.log.JoinedText(false));
  EXPECT_TRUE(logind.WaitForInhibitors(kHeld, 5000)) << testing::PrintToString(logind.Inhibitors());
  rig.manager->RequestDisconnect();
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Disconnected, 10000));
  EXPECT_TRUE(logind.WaitForInhibitors({}, 5000)) << testing::PrintToString(logind.Inhibitors());

  // A shutdown announced while connected: tunnel down, the user's settings back, the lock gone.
  rig.manager->RequestConnect(rig.Request("proxy"));
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << rig.log.JoinedText(false);
  ASSERT_TRUE(logind.WaitForInhibitors(kHeld, 5000)) << testing::PrintToString(logind.Inhibitors());
  EXPECT_EQ(rig.store.Get().server.rfind("127.0.0.1:", 0), 0u);
  ASSERT_TRUE(logind.Emit("PrepareForShutdown", true));
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Disconnected, 10000)) << rig.log.JoinedText(false);
  EXPECT_EQ(rig.store.Get().server, "corp:3128");
  EXPECT_EQ(rig.store.Get().enable, 1u);
  EXPECT_TRUE(logind.WaitForInhibitors({}, 5000)) << testing::PrintToString(logind.Inhibitors());
  EXPECT_NE(rig.log.JoinedText(false).find(Message(TextId::SystemShutdown).Ru()), std::string::npos) << rig.log.JoinedText(false);

  // A TUN tunnel leaves the proxy alone and holds nothing (refused here for want of rights, or
  // connected where the test runs with them).
  rig.manager->RequestConnect(rig.Request("tun"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(logind.Inhibitors(), std::vector<std::string>{});
  rig.manager->Close();
  EXPECT_TRUE(logind.WaitForInhibitors({}, 5000));
}

// Where the system bus has no logind at all, connecting works as before and nothing is held.
TEST(ShutdownDelay, NoLogindOnTheBusChangesNothing) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.Started());
  test::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str());
  Rig rig;
  rig.manager->RequestConnect(rig.Request("proxy"));
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << rig.log.JoinedText(false);
  rig.manager->RequestDisconnect();
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Disconnected, 10000));
  EXPECT_EQ(rig.store.Get().server, "corp:3128");
}

}  // namespace
}  // namespace velmora
