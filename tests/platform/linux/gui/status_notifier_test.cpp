// The Linux tray item against a real session bus: a private dbus-daemon with a stand-in
// StatusNotifierWatcher and Notifications server (tests/fixtures/fake_tray_host.cpp). The tests
// read the item and its menu as a panel does (properties, GetLayout) and click as one does
// (Event, Activate), and watch the presence follow the watcher coming and going.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gui/status_notifier.h"
#include "support/private_bus_linux.h"
#include "support/tray_panel_linux.h"
#include "support/scoped_env.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}


TrayContent Content(TrayIcon icon, const std::string& tooltip) {
  TrayContent c;
  c.icon = icon;
  c.tooltip = tooltip;
  c.menu = {{1, "Connect", true, false, {}},
            {0, "Nodes", true, false, {{100, "NL_1 — 20 ms", true, true, {}}, {}, {101, "DE", true, false, {}}}},
            {},
            {2, "System proxy", true, true, {}},
            {3, "TUN", false, false, {}},
            {5, "Quit", true, false, {}}};
  return c;
}

std::string Service() { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"; }

// The private bus as this process's session bus, with the host started in mode (none: no host).
struct Session {
  explicit Session(const char* mode) : address("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str()) {
    if (mode != nullptr) host_started = host.Start(mode);
  }
  test::PrivateBus bus;
  test::ScopedEnv address;
  test::FakeTrayHost host;
  bool host_started = false;
};

TEST(StatusNotifier, RegistersAndShowsItsIconTooltipAndMenuAsAPanelReadsThem) {
  Session session("host");
  ASSERT_TRUE(session.bus.Started());
  ASSERT_TRUE(session.host_started);
  std::atomic<int> wakes{0};
  StatusNotifier item(VELMORA_ASSETS_DIR, [&] { ++wakes; });
  ASSERT_TRUE(Eventually([&] { return item.Presence() == TrayPresence::kShown; }));
  const std::vector<std::string> calls = session.host.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("register " + Service() + " :", 0), 0u) << calls[0];

  test::TrayPanel panel;
  ASSERT_TRUE(panel.Ok());
  EXPECT_EQ(panel.StringProperty(Service(), "Menu", "o"), "/MenuBar");
  EXPECT_EQ(panel.StringProperty(Service(), "Title"), "Velmora VPN");
  EXPECT_EQ(panel.StringProperty(Service(), "Status"), "Active");
  // Every size of the picture, ARGB: the idle mark's corner is transparent.
  std::vector<unsigned char> corner;
  EXPECT_EQ(panel.Pixmaps(Service(), &corner), (std::vector<std::string>{"22x22", "44x44", "64x64"}));
  ASSERT_EQ(corner.size(), 4u);
  EXPECT_EQ(corner[0], 0) << "alpha first";

  item.Show(Content(TrayIcon::kConnected, "Velmora VPN — NL — connected"));
  ASSERT_TRUE(Eventually([&] { return panel.Tooltip(Service()) == "Velmora VPN / Velmora VPN — NL — connected"; }))
      << panel.Tooltip(Service());
  const std::optional<test::MenuLine> root = panel.Layout(Service());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->id, 0);
  EXPECT_EQ(root->props.at("children-display"), "submenu");
  ASSERT_EQ(root->children.size(), 6u);
  const test::MenuLine& connect = root->children[0];
  EXPECT_EQ(connect.props.at("label"), "Connect");
  EXPECT_EQ(connect.props.at("enabled"), "1");
  const test::MenuLine& nodes = root->children[1];
  EXPECT_EQ(nodes.props.at("children-display"), "submenu");
  ASSERT_EQ(nodes.children.size(), 3u);
  EXPECT_EQ(nodes.children[0].props.at("label"), "NL__1 — 20 ms");  // "_" would mark an access key
  EXPECT_EQ(nodes.children[0].props.at("toggle-type"), "radio");
  EXPECT_EQ(nodes.children[0].props.at("toggle-state"), "1");
  EXPECT_EQ(nodes.children[1].props.at("type"), "separator");
  EXPECT_EQ(root->children[2].props.at("type"), "separator");
  EXPECT_EQ(root->children[4].props.at("enabled"), "0");
  // A part of the tree: the submenu alone, one level deep.
  const std::optional<test::MenuLine> sub = panel.Layout(Service(), nodes.id, 1);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->children.size(), 3u);

  // Clicks: a command comes back by its own id; a submenu, a separator, a disabled line and an
  // unknown id give nothing (the unknown one is refused).
  EXPECT_TRUE(item.TakeEvents().empty());
  const int before = wakes.load();
  EXPECT_TRUE(panel.Click(Service(), root->children[5].id));
  EXPECT_TRUE(panel.Click(Service(), nodes.children[2].id));
  EXPECT_TRUE(panel.Click(Service(), nodes.id));
  EXPECT_TRUE(panel.Click(Service(), nodes.children[1].id));
  EXPECT_TRUE(panel.Click(Service(), root->children[4].id));
  EXPECT_FALSE(panel.Click(Service(), 999));
  EXPECT_TRUE(panel.Activate(Service()));
  std::vector<TrayEvent> events;
  ASSERT_TRUE(Eventually([&] {
    for (const TrayEvent& e : item.TakeEvents()) events.push_back(e);
    return events.size() >= 3;
  }));
  EXPECT_EQ(events, (std::vector<TrayEvent>{{TrayEventKind::kCommand, 5},
                                            {TrayEventKind::kCommand, 101},
                                            {TrayEventKind::kActivate, 0}}));
  EXPECT_GT(wakes.load(), before);

  // A changed menu is what the next GetLayout returns.
  TrayContent changed = Content(TrayIcon::kConnected, "Velmora VPN — NL — connected");
  changed.menu[0].label = "Disconnect";
  item.Show(changed);
  ASSERT_TRUE(Eventually([&] {
    const std::optional<test::MenuLine> now = panel.Layout(Service());
    return now && now->children.size() == 6 && now->children[0].props.at("label") == "Disconnect";
  }));
  // New tooltips alone (the speed, each second) with the same menu: the menu still reads whole,
  // its lines those of the copy now shown (the old copy is gone; ASan builds tell a stale read).
  for (int i = 0; i < 20; ++i) {
    changed.tooltip = "Velmora VPN — NL — connected — ↓ " + std::to_string(i) + " KB/s ↑ 0 B/s";
    item.Show(changed);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::optional<test::MenuLine> now = panel.Layout(Service());
    ASSERT_TRUE(now) << i;
    ASSERT_EQ(now->children.size(), 6u) << i;
    EXPECT_EQ(now->children[0].props.at("label"), "Disconnect") << i;
  }
}

TEST(StatusNotifier, PresenceFollowsTheWatcherAndItsHost) {
  {
    // No watcher at all (plain GNOME): absent, until one starts; it goes when the watcher goes.
    Session session(nullptr);
    ASSERT_TRUE(session.bus.Started());
    StatusNotifier item(VELMORA_ASSETS_DIR, [] {});
    ASSERT_TRUE(Eventually([&] { return item.Presence() == TrayPresence::kAbsent; }));
    ASSERT_TRUE(session.host.Start("host"));
    ASSERT_TRUE(Eventually([&] { return item.Presence() == TrayPresence::kShown; }));
    EXPECT_EQ(session.host.Calls().size(), 1u);
    session.host.Stop();
    ASSERT_TRUE(Eventually([&] { return item.Presence() == TrayPresence::kAbsent; }));
  }
  {
    // A watcher that no host reads shows nothing.
    Session session("nohost");
    ASSERT_TRUE(session.host_started);
    StatusNotifier item(VELMORA_ASSETS_DIR, [] {});
    ASSERT_TRUE(Eventually([&] { return session.host.Calls().size() == 1; }));
    ASSERT_TRUE(Eventually([&] { return item.Presence() == TrayPresence::kAbsent; }));
  }
  {
    // No session bus: absent at once, and notifications are refused.
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    StatusNotifier item(VELMORA_ASSETS_DIR, [] {});
    ASSERT_TRUE(Eventually([&] { return item.Presence() == TrayPresence::kAbsent; }));
    EXPECT_FALSE(item.Notify("a", "b"));
  }
}

TEST(StatusNotifier, NotificationsReplaceTheLastOne) {
  Session session("host");
  ASSERT_TRUE(session.host_started);
  StatusNotifier item(VELMORA_ASSETS_DIR, [] {});
  ASSERT_TRUE(Eventually([&] { return item.Presence() == TrayPresence::kShown; }));
  ASSERT_TRUE(item.Notify("Tunnel lost", "No reserve node is left."));
  ASSERT_TRUE(Eventually([&] { return session.host.Calls().size() == 2; }));
  ASSERT_TRUE(item.Notify("Switched", "Now on DE-2"));
  ASSERT_TRUE(Eventually([&] { return session.host.Calls().size() == 3; }));
  const std::vector<std::string> calls = session.host.Calls();
  EXPECT_EQ(calls[1], "notify 1 0 Tunnel lost|No reserve node is left.|desktop-entry=velmora");
  EXPECT_EQ(calls[2], "notify 2 1 Switched|Now on DE-2|desktop-entry=velmora");
}

}  // namespace
}  // namespace velmora::platform
