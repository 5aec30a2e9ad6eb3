// The Linux client kept in the notification area: on a private session bus with a stand-in
// watcher, closing the window takes it off the screen with the process (and its tunnel's counters
// unread) still running, the item's activation brings it back, and Quit from the item's menu ends
// the client; without a watcher the close never leaves an invisible process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "support/private_bus_linux.h"
#include "support/scoped_env.h"
#include "support/tray_panel_linux.h"
#include "platform/linux/gui/windowed_client.h"

namespace velmora::test {
namespace {

void CloseByItsButton(::Window w) {
  RunTool({"/usr/bin/python3", (SourceDir() / "scripts/xhelper.py").string(), "close", std::to_string(w)}, 10000);
}

void WriteSettings(const std::filesystem::path& data_dir, const std::string& settings) {
  std::filesystem::create_directories(data_dir);
  WriteFileBytes(data_dir / "servers.json", R"({"servers":[],"settings":)" + settings + "}");
}

// Connected at start and kept in the tray: the tunnel's counters are read while the window shows
// and not at all while it is hidden (the stand-in core notes every read).
TEST_F(WindowedClient, KeptInTheTrayCloseHidesTheItemBringsItBackAndItsQuitEnds) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Started());
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
  FakeTrayHost host;
  ASSERT_TRUE(host.Start("host"));
  MakeFakeCore(app_dir, "good");
  const std::string key = "vless://5f1c4a52-3b6e-4c1d-9a7e-2d8b0c6f1e90@127.0.0.1:9?security=none&type=tcp#Loopback";
  std::filesystem::create_directories(data_dir);
  WriteFileBytes(data_dir / "servers.json",
                 R"({"servers":[{"name":"Loopback","alias":"","url":")" + key +
                     R"(","source":"manual","ping":-2,"fav":false}],"expire":"","selected_url":")" + key +
                     R"(","settings":{"lang":"en","autoconnect":true,"failover":false,"mode":"proxy",)"
                     R"("ping_method":"tcp","close_action":"tray"}})");
  const auto reads = [&] {
    const std::string text = ReadFileBytes(app_dir / "core" / "metrics_reads");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  Child client;
  ASSERT_TRUE(Start(client));
  const ::Window w = AwaitWindow(client);
  ASSERT_NE(w, 0u) << Err(1);
  std::string service;
  ASSERT_TRUE(WaitUntil([&] { return !(service = host.RegisteredService()).empty(); }, 20000)) << "no item registered";
  // Shown and connected: about a read a second.
  ASSERT_TRUE(WaitUntil([&] { return reads() >= 3; }, 30000)) << "the counters were not read\n" << Err(1);

  CloseByItsButton(w);
  ASSERT_TRUE(WaitUntil([&] { return x.WindowOf(client.pid()) == 0; }, 10000)) << "the close did not hide the window";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a read under way ends
  const size_t hidden_from = reads();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(reads(), hidden_from) << "read while hidden";
  EXPECT_TRUE(client.Running());

  TrayPanel panel;
  ASSERT_TRUE(panel.Ok());
  ASSERT_TRUE(panel.Activate(service));
  EXPECT_TRUE(WaitUntil([&] { return x.WindowOf(client.pid()) != 0; }, 10000)) << "activation did not show it";
  EXPECT_TRUE(WaitUntil([&] { return reads() >= hidden_from + 2; }, 20000)) << "no reads once shown again";

  const std::optional<MenuLine> menu = panel.Layout(service);
  ASSERT_TRUE(menu) << "the item's menu is not read (running: " << client.Running() << ")\n" << Err(1);
  const MenuLine* quit = TrayPanel::FindLabel(*menu, "Quit");
  ASSERT_NE(quit, nullptr);
  EXPECT_NE(TrayPanel::FindLabel(*menu, "Open Velmora VPN"), nullptr);
  ASSERT_TRUE(panel.Click(service, quit->id));
  EXPECT_EQ(client.Wait(20000), 0) << Err(1);
}

TEST_F(WindowedClient, WithoutANotificationAreaTheCloseLeavesTheWindowReachable) {
  // No session bus at all (the runtime directory is the test's own): nothing can show the item.
  WriteSettings(data_dir, R"({"close_action":"tray"})");
  Child client;
  ASSERT_TRUE(Start(client, {"--autostart"}));
  // A start at logon that would stay in the tray shows its window after all.
  const ::Window w = AwaitWindow(client);
  ASSERT_NE(w, 0u) << Err(1);
  CloseByItsButton(w);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(client.Running());
  // Minimised (an X server without a window manager leaves it mapped), never unmapped.
  EXPECT_NE(x.WindowOf(client.pid()), 0u);
  client.Signal(SIGTERM);
  EXPECT_EQ(client.Wait(20000), 0) << Err(1);
}

}  // namespace
}  // namespace velmora::test
