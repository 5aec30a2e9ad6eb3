// The notification icon under Wine, whose desktop has a notification area: in this process, the
// window with its icon driven through the window procedure (the icon's callback messages, the
// menu's command ids, "TaskbarCreated", the user's close); then VelmoraVPN.exe as a user keeps
// it in the notification area: closing hides it while the tunnel keeps carrying requests, the
// icon and a second start bring it back, and Quit from the menu puts the proxy back and ends
// the core.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "platform/child_process.h"
#include "platform/proxy_settings.h"
#include "platform/window.h"
#include "support/core_fixtures.h"
#include "support/screen_picture.h"
#include "support/test_paths.h"
#include "platform/windows/gui/windows_client.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::TrayEvent;
using platform::TrayEventKind;
using test::Client;
using test::WaitUntil;
using test::WindowsClient;

// The icon's callback message and id, and the menu's Quit, as the client defines them.
constexpr UINT kTrayCallback = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr int kQuitCommand = 5;

// True while the shell holds our icon: only an existing icon can be modified.
bool IconExists(HWND hwnd) {
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof(data);
  data.hWnd = hwnd;
  data.uID = kIconId;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"probe");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

std::vector<TrayEvent> PumpAndTake(platform::Window& window) {
  window.PumpEvents();
  return window.Tray().TakeEvents();
}

platform::TrayContent Menu() {
  platform::TrayContent content;
  content.icon = platform::TrayIcon::kConnected;
  content.tooltip = "Velmora VPN — NL — connected";
  content.menu = {{1, "Connect", true, false, {}},
                  {0, "Nodes", true, false, {{100, "NL", true, true, {}}}},
                  {3, "TUN", false, false, {}},
                  {kQuitCommand, "Quit", true, false, {}}};
  return content;
}

TEST(WindowsTray, TheIconIsAddedFollowsTheMenuAndComesBackAfterExplorerRestarts) {
  platform::WindowSpec spec;
  spec.icon_path = test::HostPath(std::string(VELMORA_ASSETS_DIR) + "/icon.ico");
  std::string error;
  std::unique_ptr<platform::Window> window = platform::CreateMainWindow(spec, error);
  ASSERT_NE(window, nullptr) << error;
  const HWND hwnd = static_cast<HWND>(window->NativeHandle());
  ASSERT_EQ(window->Tray().Presence(), platform::TrayPresence::kShown);
  EXPECT_TRUE(IconExists(hwnd));
  window->Tray().Show(Menu());

  // The menu's lines come back by their ids; a submenu, a disabled line and an id the menu
  // does not hold are not commands.
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(kQuitCommand, 0), 0);
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(100, 0), 0);
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(3, 0), 0);
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(77, 0), 0);
  // A left click (version 4: NIN_SELECT in the low word) and the keyboard's choice activate.
  SendMessageW(hwnd, kTrayCallback, 0, MAKELPARAM(NIN_SELECT, kIconId));
  SendMessageW(hwnd, kTrayCallback, 0, MAKELPARAM(NIN_KEYSELECT, kIconId));
  SendMessageW(hwnd, kTrayCallback, 0, MAKELPARAM(WM_MOUSEMOVE, kIconId));
  EXPECT_EQ(PumpAndTake(*window), (std::vector<TrayEvent>{{TrayEventKind::kCommand, kQuitCommand},
                                                          {TrayEventKind::kCommand, 100},
                                                          {TrayEventKind::kActivate, 0},
                                                          {TrayEventKind::kActivate, 0}}));

  // Explorer restarted: its icons are gone, and "TaskbarCreated" brings ours back.
  NOTIFYICONDATAW gone = {};
  gone.cbSize = sizeof(gone);
  gone.hWnd = hwnd;
  gone.uID = kIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  ASSERT_FALSE(IconExists(hwnd));
  SendMessageW(hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(IconExists(hwnd));
  EXPECT_TRUE(window->Tray().Notify("Velmora VPN", "Switched to NL"));

  // The user's close is a request; a WM_CLOSE of another program still ends the loop.
  window->Raise();
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(window->PumpEvents());
  EXPECT_TRUE(window->TakeCloseRequest());
  EXPECT_FALSE(window->TakeCloseRequest());
  window->Hide();
  EXPECT_FALSE(window->IsVisible());
  window->Raise();
  EXPECT_TRUE(window->IsVisible());

  // A post from another thread ends a long wait at once.
  const std::function<void()> wake = window->Waker();
  std::thread poster([&] {
    std::this_thread::sleep_for(200ms);
    wake();
  });
  const auto start = std::chrono::steady_clock::now();
  window->PumpEvents();
  window->WaitEvents(std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  poster.join();

  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return !window->PumpEvents(); }, 5000));
  window.reset();
  EXPECT_FALSE(IconExists(hwnd));
}

// The client's own installation with the stand-in core and one node, connecting at start.
struct Installation {
  test::TempDir dir;
  fs::path exe;
  std::string key = "vless://5f1c4a52-3b6e-4c1d-9a7e-2d8b0c6f1e90@127.0.0.1:9?security=none&type=tcp#Loopback";

  Installation() {
    const fs::path app_dir = dir.path() / "client";
    fs::create_directories(app_dir);
    exe = app_dir / "VelmoraVPN.exe";
    fs::copy_file(test::ClientPath(), exe);
    const fs::path assets = test::HostPath(VELMORA_ASSETS_DIR);
    fs::copy(assets, app_dir / "assets", fs::copy_options::recursive);
    test::MakeFakeCore(app_dir, "good");
  }
  void WriteServers(const fs::path& data_dir, const std::string& close_action, bool autoconnect) const {
    fs::create_directories(data_dir);
    test::WriteFileBytes(
        data_dir / "servers.json",
        R"({"servers":[{"name":"Loopback","alias":"","url":")" + key +
            R"(","source":"manual","ping":-2,"fav":false}],"expire":"","selected_url":")" + key +
            R"(","settings":{"autoconnect":)" + (autoconnect ? "true" : "false") +
            R"(,"failover":false,"mode":"proxy","ping_method":"tcp","close_action":")" + close_action + R"("}})");
  }
  long CorePid() const { return std::atol(test::ReadFileBytes(exe.parent_path() / "core" / "core.pid").c_str()); }
  // How often the client has read the stand-in core's traffic counters.
  size_t CounterReads() const {
    const std::string text = test::ReadFileBytes(exe.parent_path() / "core" / "metrics_reads");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(WindowsClient, KeptInTheTrayTheTunnelOutlivesTheWindowAndQuitPutsTheProxyBack) {
  platform::ProxySnapshot original;
  ASSERT_TRUE(platform::ReadProxySnapshot(original));
  struct PutBack {
    const platform::ProxySnapshot& original;
    ~PutBack() { platform::WriteProxySettings(original); }
  } put_back{original};
  platform::ProxySnapshot user;
  user.enable = 0;
  user.server = "corp.example:3128";
  user.has_server = true;
  ASSERT_TRUE(platform::WriteProxySettings(user));

  Installation install;
  install.WriteServers(data_dir, "tray", true);
  Client client;
  ASSERT_TRUE(client.Start(L"", install.exe));
  const HWND window = client.AwaitWindow();
  ASSERT_NE(window, nullptr);
  platform::ProxySnapshot during;
  ASSERT_TRUE(WaitUntil(
      [&] { return platform::ReadProxySnapshot(during) && during.server.find("127.0.0.1:") != std::string::npos; },
      60000))
      << "the client did not connect: " << during.server;
  long core_pid = 0;
  ASSERT_TRUE(WaitUntil([&] { return (core_pid = install.CorePid()) > 0 && platform::ProcessAlive(core_pid); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return IconExists(window); }, 10000)) << "no notification icon";

  // Shown, the tunnel's counters are read (about once a second).
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != 0; }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return install.CounterReads() >= 2; }, 30000)) << "the counters were not read";

  // The user closes the window: it hides, the counters are not read any more, and the tunnel
  // still carries requests.
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) == 0; }, 10000)) << "the window did not hide";
  std::this_thread::sleep_for(1500ms);  // a read under way ends
  const size_t reads_hidden = install.CounterReads();
  std::this_thread::sleep_for(4000ms);
  EXPECT_EQ(install.CounterReads(), reads_hidden) << "read while hidden";
  EXPECT_TRUE(client.Running());
  HttpRequest request;
  request.url = "http://tunnel.example/generate_204";
  request.proxy = during.server;
  request.timeout_ms = 5000;
  const HttpResponse response = HttpGet(request);
  EXPECT_TRUE(response.ok);
  EXPECT_EQ(response.status, 204);

  // A click on the icon brings it back; a second start does too once it is hidden again.
  PostMessageW(window, kTrayCallback, 0, MAKELPARAM(NIN_SELECT, kIconId));
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != 0; }, 10000)) << "the icon's click did not show it";
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) == 0; }, 10000));
  Client second;
  ASSERT_TRUE(second.Start(L"", install.exe));
  EXPECT_EQ(second.Wait(30000), 0);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != 0; }, 10000)) << "the second start did not show it";

  // Quit from the menu: the whole shutdown.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(kQuitCommand, 0), 0);
  EXPECT_EQ(client.Wait(30000), 0);
  platform::ProxySnapshot after;
  ASSERT_TRUE(platform::ReadProxySnapshot(after));
  EXPECT_EQ(after.enable, 0u);
  EXPECT_EQ(after.server, "corp.example:3128");
  EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessAlive(core_pid); }, 10000)) << "the core outlived the client";
}

TEST_F(WindowsClient, AStartAtLogonStaysInTheTrayAndCloseAsQuitEnds) {
  Installation install;
  {
    install.WriteServers(data_dir, "tray", false);
    Client client;
    ASSERT_TRUE(client.Start(L"--autostart", install.exe));
    HWND window = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (window = client.Window()) != nullptr && IconExists(window); }, 60000));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(IsWindowVisible(window)) << "a start at logon showed the window";
    PostMessageW(window, kTrayCallback, 0, MAKELPARAM(NIN_SELECT, kIconId));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != 0; }, 10000));
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(kQuitCommand, 0), 0);
    EXPECT_EQ(client.Wait(30000), 0);
  }
  {
    // The answer "quit": the user's close ends the client, as it always did.
    install.WriteServers(data_dir, "quit", false);
    Client client;
    ASSERT_TRUE(client.Start(L"--autostart", install.exe));
    const HWND window = client.AwaitWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != 0; }, 10000)) << "close_action quit starts shown";
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(client.Wait(30000), 0);
  }
  {
    // No answer yet: the close asks, and the client keeps running with its window up.
    install.WriteServers(data_dir, "", false);
    Client client;
    ASSERT_TRUE(client.Start(L"", install.exe));
    const HWND window = client.AwaitWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != 0; }, 10000));
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(client.Running());
    EXPECT_TRUE(IsWindowVisible(window));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(client.Wait(30000), 0);
  }
}

// The client's visible top-level windows other than its main window: its open menus.
std::vector<HWND> MenusOf(DWORD pid, HWND main) {
  struct Search {
    DWORD pid;
    HWND main;
    std::vector<HWND> found;
  } search{pid, main, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == s->pid && hwnd != s->main && IsWindowVisible(hwnd)) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void PressKey(WORD key) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = key;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
  Sleep(300);
}

// Loopback listeners the nodes of a test point at, so that the client's handshake pings answer.
class Listeners {
 public:
  explicit Listeners(int count) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    for (int i = 0; i < count; ++i) {
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      int length = sizeof(address);
      if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          listen(s, 16) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        continue;
      }
      sockets_.push_back(s);
      ports.push_back(ntohs(address.sin_port));
    }
  }
  ~Listeners() {
    for (SOCKET s : sockets_) closesocket(s);
    WSACleanup();
  }
  std::vector<int> ports;

 private:
  std::vector<SOCKET> sockets_;
};

// The icon's menu as the shell shows it on a right click, with its submenu of nodes open, in
// each language: written to the build's screenshots for a person to look at.
TEST_F(WindowsClient, TheIconsMenuInBothLanguages) {
  Installation install;
  const char* names[] = {"Amsterdam", "Frankfurt", "Helsinki", "Warsaw"};
  Listeners listeners(4);
  ASSERT_EQ(listeners.ports.size(), 4u);
  const auto url = [&](int i) {
    return "trojan://pw@127.0.0.1:" + std::to_string(listeners.ports[static_cast<size_t>(i)]) + "#" + names[i];
  };
  for (const char* lang : {"ru", "en"}) {
    SCOPED_TRACE(lang);
    fs::create_directories(data_dir);
    std::string servers = R"({"servers":[)";
    for (int i = 0; i < 4; ++i) {
      servers += std::string(i ? "," : "") + R"({"name":")" + names[i] + R"(","alias":"","url":")" + url(i) +
                 R"(","source":"sub","ping":-2,"fav":)" + (i == 2 ? "true" : "false") + "}";
    }
    servers += R"(],"expire":"","selected_url":")" + url(0) + R"(","settings":{"lang":")" + std::string(lang) +
               R"(","close_action":"tray","ping_method":"tcp"}})";
    test::WriteFileBytes(data_dir / "servers.json", servers);
    Client client;
    ASSERT_TRUE(client.Start(L"", install.exe));
    const HWND window = client.AwaitWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return IconExists(window); }, 10000));
    std::this_thread::sleep_for(2s);
    PostMessageW(window, kTrayCallback, MAKEWPARAM(900, 700), MAKELPARAM(WM_CONTEXTMENU, kIconId));
    ASSERT_TRUE(WaitUntil([&] { return !MenusOf(client.pid(), window).empty(); }, 10000)) << "no menu opened";
    PressKey(VK_DOWN);
    PressKey(VK_DOWN);
    PressKey(VK_RIGHT);
    // Every menu window open now (the menu and its submenu), as one picture.
    RECT all = {0, 0, 0, 0};
    int menus = 0;
    for (HWND each : MenusOf(client.pid(), window)) {
      RECT r;
      GetWindowRect(each, &r);
      if (menus++ == 0) {
        all = r;
      } else {
        UnionRect(&all, &all, &r);
      }
    }
    EXPECT_GE(menus, 2) << "the submenu of nodes did not open";
    const test::Picture picture = test::CaptureScreenRect(all);
    ASSERT_GT(picture.width, 0);
    const fs::path dir = test::BinaryDir() / "screenshots" / "windows";
    fs::create_directories(dir);
    EXPECT_TRUE(test::SavePng(picture, dir / (std::string("tray_menu_") + lang + ".png")));
    PressKey(VK_ESCAPE);
    PressKey(VK_ESCAPE);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(kQuitCommand, 0), 0);
    EXPECT_EQ(client.Wait(30000), 0);
  }
}

}  // namespace
}  // namespace velmora
