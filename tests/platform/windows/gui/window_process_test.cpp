// VelmoraVPN.exe as a user starts it (under Wine in CI): a second start restores the minimised
// first window and leaves with 0, a relaunch waits for the first copy to end, and the end of the
// Windows session runs the shutdown before the window closes: the state is saved and, while
// connected, the core is ended and the system proxy put back as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/proxy_settings.h"
#include "support/core_fixtures.h"
#include "support/test_paths.h"
#include "platform/windows/gui/windows_client.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::Client;
using test::WaitUntil;
using test::WindowsClient;

TEST_F(WindowsClient, SecondStartRestoresTheFirstWindowAndExitsZero) {
  Client first;
  ASSERT_TRUE(first.Start());
  const HWND window = first.AwaitWindow();
  ASSERT_NE(window, nullptr) << "the first copy showed no window";
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(WaitUntil([&] { return IsIconic(window) != 0; }, 10000));

  Client second;
  ASSERT_TRUE(second.Start());
  EXPECT_EQ(second.Wait(30000), 0);
  EXPECT_TRUE(WaitUntil([&] { return IsIconic(window) == 0; }, 10000)) << "the first window stayed minimised";
  EXPECT_TRUE(first.Running());

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.Wait(30000), 0);
}

// A copy running elevated holds the mutex under a security descriptor a normal start may not
// open (here: an empty access list, so opening it is refused with access denied, as for a
// process of lower integrity). The later start still counts that as a running copy: it brings
// the copy's window forward (a stand-in window of the client's class) and leaves with 0
// without a window of its own.
TEST_F(WindowsClient, StartThatMayNotOpenTheRunningCopysMutexRaisesThatCopy) {
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ACL acl;
  ASSERT_TRUE(InitializeAcl(&acl, sizeof acl, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE));
  SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
  const HANDLE held = CreateMutexW(&sa, FALSE, L"Global\\VelmoraVPN_SingleInstance_Mutex");
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(CreateMutexW(nullptr, FALSE, L"Global\\VelmoraVPN_SingleInstance_Mutex"), nullptr);
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "this system lets anyone open the mutex";

  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = test::kClass;
  RegisterClassW(&wc);
  const HWND stand_in = CreateWindowExW(0, test::kClass, test::kTitle, WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr,
                                        nullptr, wc.hInstance, nullptr);
  ASSERT_NE(stand_in, nullptr);
  // A window left behind would look like a running client to the next test, and the class
  // left registered would stand in for the client's own in a window this process makes later.
  struct Gone {
    HWND window;
    HANDLE mutex;
    ~Gone() {
      DestroyWindow(window);
      UnregisterClassW(test::kClass, GetModuleHandleW(nullptr));
      CloseHandle(mutex);
    }
  } gone{stand_in, held};
  ShowWindow(stand_in, SW_SHOWMINIMIZED);
  ASSERT_TRUE(IsIconic(stand_in));

  Client second;
  ASSERT_TRUE(second.Start());
  // The stand-in's messages are this thread's: pump them while the second copy works.
  long code = -1;
  for (int i = 0; i < 300 && (code = second.Wait(0)) == -1; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(100);
  }
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(IsIconic(stand_in)) << "the running copy's window was not brought forward";
  EXPECT_EQ(second.Window(), nullptr);
}

// What the relaunched copy must do is wait while the running copy's mutex exists and take over
// once it is gone. The test holds the mutex itself, as a running copy does, and lets it go: the
// relaunch's wait (at most 10 s) is then not spent on how long a real copy takes to close: about
// two seconds under Wine, and past the whole wait on a machine running four Wine sessions.
TEST_F(WindowsClient, RelaunchWaitsForTheFirstCopyToEnd) {
  HANDLE held = CreateMutexW(nullptr, FALSE, L"Global\\VelmoraVPN_SingleInstance_Mutex");
  ASSERT_NE(held, nullptr);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "another copy runs";
  struct Release {  // a mutex left behind would look like a running client to the next test
    HANDLE mutex;
    ~Release() {
      if (mutex != nullptr) CloseHandle(mutex);
    }
  } release{held};

  Client relaunched;
  ASSERT_TRUE(relaunched.Start(L"--relaunch"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(relaunched.Running()) << "the relaunched copy gave up instead of waiting";
  EXPECT_EQ(relaunched.Window(), nullptr);

  CloseHandle(release.mutex);  // the first copy ends
  release.mutex = nullptr;
  const HWND taken_over = relaunched.AwaitWindow();
  EXPECT_NE(taken_over, nullptr) << "the relaunched copy did not take over";
  if (taken_over != nullptr) PostMessageW(taken_over, WM_CLOSE, 0, 0);
  EXPECT_EQ(relaunched.Wait(30000), 0);
}

TEST_F(WindowsClient, SessionEndShutsDownAndSavesBeforeTheWindowCloses) {
  Client client;
  ASSERT_TRUE(client.Start());
  const HWND window = client.AwaitWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(fs::exists(data_dir / "servers.json"));
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
  SendMessageW(window, WM_ENDSESSION, TRUE, 0);
  EXPECT_TRUE(fs::exists(data_dir / "servers.json")) << "the session end did not save";
  EXPECT_TRUE(client.Running());
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(client.Wait(30000), 0);
}

TEST_F(WindowsClient, SessionEndWhileConnectedRestoresTheProxyEndsTheCoreAndSaves) {
  platform::ProxySnapshot original;
  ASSERT_TRUE(platform::ReadProxySnapshot(original));
  // The prefix's proxy settings as they were, whatever happens below.
  struct PutBack {
    const platform::ProxySnapshot& original;
    ~PutBack() { platform::WriteProxySettings(original); }
  } put_back{original};
  // The user's own proxy, switched off (one switched on counts as another VPN and stops the
  // connect): the tunnel's replaces it and the session end must bring it back.
  platform::ProxySnapshot user;
  user.enable = 0;
  user.server = "corp.example:3128";
  user.has_server = true;
  user.override = "<local>";
  user.has_override = true;
  ASSERT_TRUE(platform::WriteProxySettings(user));
  // An installation of its own with the stand-in core, one node and auto-connect.
  test::TempDir dir;
  const fs::path app_dir = dir.path() / "client";
  fs::create_directories(app_dir);
  fs::copy_file(test::ClientPath(), app_dir / "VelmoraVPN.exe");
  test::MakeFakeCore(app_dir, "good");
  const std::string key = "vless://5f1c4a52-3b6e-4c1d-9a7e-2d8b0c6f1e90@127.0.0.1:9?security=none&type=tcp#Loopback";
  fs::create_directories(data_dir);
  test::WriteFileBytes(data_dir / "servers.json",
                       R"({"servers":[{"name":"Loopback","alias":"","url":")" + key +
                           R"(","source":"manual","ping":-2,"fav":false}],"expire":"РУЧНЫЕ КЛЮЧИ","selected_url":")" +
                           key + R"(","settings":{"autoconnect":true,"failover":false,"mode":"proxy","ping_method":"tcp"}})");

  Client client;
  ASSERT_TRUE(client.Start(L"", app_dir / "VelmoraVPN.exe"));
  const HWND window = client.AwaitWindow();
  ASSERT_NE(window, nullptr);
  platform::ProxySnapshot during;
  ASSERT_TRUE(WaitUntil(
      [&] { return platform::ReadProxySnapshot(during) && during.server.find("127.0.0.1:") != std::string::npos; },
      60000))
      << "the client did not connect and set the proxy: " << during.server;
  EXPECT_EQ(during.enable, 1u);
  // The core serving the tunnel (its pid file is written by each run of the core).
  long core_pid = 0;
  EXPECT_TRUE(WaitUntil([&] {
    core_pid = std::atol(test::ReadFileBytes(app_dir / "core" / "core.pid").c_str());
    return core_pid > 0 && platform::ProcessAlive(core_pid);
  }, 10000)) << "no running core (pid file: " << core_pid << ")";
  // What the session end writes is new: the file the client read at start is gone.
  fs::remove(data_dir / "servers.json");

  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
  SendMessageW(window, WM_ENDSESSION, TRUE, 0);
  // The shutdown ran inside the message: by the time it returned, all of it is done.
  platform::ProxySnapshot after;
  ASSERT_TRUE(platform::ReadProxySnapshot(after));
  EXPECT_EQ(after.enable, 0u);
  EXPECT_EQ(after.server, "corp.example:3128");
  EXPECT_EQ(after.override, "<local>");
  EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessAlive(core_pid); }, 10000)) << "the core outlived the session";
  EXPECT_NE(test::ReadFileBytes(data_dir / "servers.json").find("Loopback"), std::string::npos)
      << "the session end did not save the state";
  EXPECT_TRUE(client.Running());
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(client.Wait(30000), 0);
}

}  // namespace
}  // namespace velmora
