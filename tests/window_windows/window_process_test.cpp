// VelmoraVPN.exe as a user starts it (under Wine in CI): a second start restores the minimised
// first window and leaves with 0, a relaunch waits for the first copy to end, and the end of the
// Windows session runs the shutdown (the state is saved) before the window closes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "support/core_fixtures.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;

constexpr wchar_t kClass[] = L"VelmoraVPNWindow";
constexpr wchar_t kTitle[] = L"Velmora VPN";

// The client of this build; a path of the Linux build host is reached through Wine's drive Z:.
std::wstring ClientPath() {
  std::string path = VELMORA_GUI_PATH;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  return fs::path(path).wstring();
}

class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 9);
      WaitForSingleObject(process_, 10000);
      CloseHandle(process_);
    }
  }
  bool Start(const std::wstring& args = L"") {
    std::wstring line = L"\"" + ClientPath() + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    return true;
  }
  // The exit code once the process ended within timeout_ms, else -1.
  long Wait(DWORD timeout_ms) {
    if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
  }
  bool Running() { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // The client window owned by this process, or null.
  HWND Window() const {
    HWND hwnd = nullptr;
    while ((hwnd = FindWindowExW(nullptr, hwnd, kClass, kTitle)) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(hwnd, &owner);
      if (owner == pid_) return hwnd;
    }
    return nullptr;
  }
  HWND AwaitWindow() {
    HWND hwnd = nullptr;
    WaitUntil([&] { return (hwnd = Window()) != nullptr || !Running(); }, 60000);
    return hwnd;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

class WindowsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(ClientPath())) << "no client executable";
    // The Wine prefix is this run's own; a copy left running by a failed test would hold the mutex.
    ASSERT_EQ(FindWindowW(kClass, kTitle), nullptr) << "another client is running";
    data_dir = platform::UserDataDir(platform::ExecutableDir());
    std::error_code ec;
    fs::remove(data_dir / "servers.json", ec);
  }
  fs::path data_dir;
};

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

TEST_F(WindowsClient, RelaunchWaitsForTheFirstCopyToEnd) {
  Client first;
  ASSERT_TRUE(first.Start());
  const HWND window = first.AwaitWindow();
  ASSERT_NE(window, nullptr);

  Client relaunched;
  ASSERT_TRUE(relaunched.Start(L"--relaunch"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(relaunched.Running()) << "the relaunched copy gave up instead of waiting";
  EXPECT_EQ(relaunched.Window(), nullptr);

  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_EQ(first.Wait(30000), 0);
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

}  // namespace
}  // namespace velmora
