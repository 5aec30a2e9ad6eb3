// What the user sees when the client cannot go on (under Wine): an exception that reaches the
// entry point shuts the App down (state saved) and then shows a message box with the error icon
// ("Velmora VPN — Критическая ошибка" with the exception's text, or "Velmora VPN" with the text
// for an unknown fault), and the process ends with 0; a graphics device that cannot be made shows
// "Не удалось инициализировать Direct3D 11." and ends with 1.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/client_faults.h"
#include "support/core_fixtures.h"
#include "support/test_os.h"
#include "support/test_paths.h"
#include "platform/windows/gui/windows_client.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;

// MessageBox's own control identifiers: the text and the icon.
constexpr int kBoxTextId = 0xFFFF;
constexpr int kBoxIconId = 0x0440;

std::string Utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND hwnd) {
  wchar_t text[512] = {};
  GetWindowTextW(hwnd, text, 512);
  return text;
}

// The message box (dialog class "#32770") a process shows, or null.
HWND BoxOf(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t cls[64] = {};
        GetClassNameW(hwnd, cls, 64);
        if (owner == s->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class ErrorBoxes : public test::WindowsClient {
 protected:
  void SetUp() override {
    WindowsClient::SetUp();
    if (HasFatalFailure()) return;
    app_dir = dir.path() / "client";
    fs::create_directories(app_dir);
    const fs::path gui = test::ClientPath();
    if (fs::exists(gui.parent_path() / "assets")) fs::copy(gui.parent_path() / "assets", app_dir / "assets");
  }
  void TearDown() override {
    test::SetEnv("VELMORA_TEST_FAULT", "");
    test::SetEnv("WINE_D3D_CONFIG", "");
    WindowsClient::TearDown();
  }

  // Waits for the box, reads it, checks that the state was saved by then, closes it and returns
  // the exit code of the process.
  long ExpectBoxThenExit(test::Client& client, const std::string& caption, const std::string& text,
                         bool saved_first) {
    HWND box = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (box = BoxOf(client.pid())) != nullptr || !client.Running(); }, 60000));
    if (box == nullptr) {
      ADD_FAILURE() << "no message box; the process " << (client.Running() ? "still runs" : "ended");
      return client.Wait(30000);
    }
    EXPECT_EQ(Utf8(TextOf(box)), caption);
    EXPECT_EQ(Utf8(TextOf(GetDlgItem(box, kBoxTextId))), text);
    EXPECT_NE(GetDlgItem(box, kBoxIconId), nullptr) << "the box has no icon";
    if (saved_first) {
      EXPECT_TRUE(fs::exists(data_dir / "servers.json")) << "the box came before the shutdown saved";
    }
    EXPECT_TRUE(client.Running()) << "the process did not wait for the box";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return client.Wait(30000);
  }

  test::TempDir dir;
  fs::path app_dir;
};

TEST_F(ErrorBoxes, AnExceptionShutsDownThenShowsItsBoxAndExitsZero) {
  struct Case {
    const char* fault;
    std::string caption, text;
  };
  const Case cases[] = {
      {"std", "Velmora VPN — Критическая ошибка", test::kFaultMessage},
      {"other", "Velmora VPN", "Неизвестная фатальная ошибка при работе приложения."},
  };
  fs::copy_file(test::HostPath(VELMORA_CLIENT_FAULTS_PATH), app_dir / "VelmoraVPN.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::error_code ec;
    fs::remove(data_dir / "servers.json", ec);
    test::SetEnv("VELMORA_TEST_FAULT", c.fault);
    test::Client client;
    ASSERT_TRUE(client.Start(L"", app_dir / "VelmoraVPN.exe"));
    EXPECT_EQ(ExpectBoxThenExit(client, c.caption, c.text, /*saved_first=*/true), 0);
  }
}

// Wine's Direct3D without a 3D renderer ("no3d") makes no Direct3D 11 device, hardware or WARP:
// the real failure of the shipped client, with nothing added to it for the test.
TEST_F(ErrorBoxes, NoDirect3DDeviceShowsItsBoxAndExitsOne) {
  if (!test::RunningUnderWine()) GTEST_SKIP() << "needs Wine's renderer switch to take Direct3D away";
  fs::copy_file(test::ClientPath(), app_dir / "VelmoraVPN.exe");
  test::SetEnv("WINE_D3D_CONFIG", "renderer=no3d");
  test::Client client;
  ASSERT_TRUE(client.Start(L"", app_dir / "VelmoraVPN.exe"));
  EXPECT_EQ(ExpectBoxThenExit(client, "Velmora VPN", Message(TextId::GraphicsFailed, "Direct3D 11").Ru(), false), 1);
  // The mutex went with the process: the next start is a first start again.
  test::SetEnv("WINE_D3D_CONFIG", "");
  test::Client next;
  ASSERT_TRUE(next.Start(L"", app_dir / "VelmoraVPN.exe"));
  const HWND window = next.AwaitWindow();
  EXPECT_NE(window, nullptr) << "a start after the failure found the single-instance mutex still held";
  if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(next.Wait(30000), 0);
}

}  // namespace
}  // namespace velmora
