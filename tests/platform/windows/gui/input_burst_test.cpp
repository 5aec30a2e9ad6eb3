// Input faster than the frames, in VelmoraVPN.exe's real window: a subscription name typed at
// once, 30 BackSpace taps 12 ms apart, and a 10 ms click on PASTE. The interface library reads
// each key and button once a frame, so without the client's input queue most taps and the click
// were lost; the saved list shows what the window saw.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/core_fixtures.h"
#include "support/test_paths.h"
#include "platform/windows/gui/windows_client.h"

namespace velmora {
namespace {

using test::Client;
using test::WaitUntil;
using test::WindowsClient;

// Where the import panel's parts are in the 460 x 800 client area (one pixel a unit at 96 DPI).
constexpr int kNameFieldX = 230, kNameFieldY = 424;
constexpr int kPasteX = 230, kPasteY = 471;

bool PutOnClipboard(HWND owner, const std::string& text) {
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  bool ok = false;
  if (memory != nullptr) {
    std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    ok = SetClipboardData(CF_TEXT, memory) != nullptr;
  }
  CloseClipboard();
  return ok;
}

TEST_F(WindowsClient, TypedBurstsAndATenMillisecondClickAreAllSeen) {
  ASSERT_TRUE(PutOnClipboard(nullptr, "trojan://pw@burst.example:443#Burst"));
  Client client;
  ASSERT_TRUE(client.Start());
  HWND hwnd = client.AwaitWindow();
  ASSERT_NE(hwnd, nullptr);
  Sleep(2000);  // the first frames are drawn

  ASSERT_TRUE(test::ClickClientArea(hwnd, kNameFieldX, kNameFieldY));
  // "Alpha" and 30 more letters, all within one frame.
  for (const char c : std::string("Alpha") + std::string(30, 'q')) PostMessageW(hwnd, WM_CHAR, c, 1);
  Sleep(300);
  // 30 taps, each key down and up at once, 12 ms apart.
  for (int i = 0; i < 30; ++i) {
    PostMessageW(hwnd, WM_KEYDOWN, VK_BACK, 1);
    PostMessageW(hwnd, WM_KEYUP, VK_BACK, 1 | (1u << 30) | (1u << 31));
    Sleep(12);
  }
  Sleep(300);

  // A click of 10 ms on PASTE, after the pointer came over it.
  const LPARAM paste = MAKELPARAM(kPasteX, kPasteY);
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, paste);
  Sleep(300);
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, paste);
  Sleep(10);
  PostMessageW(hwnd, WM_LBUTTONUP, 0, paste);

  const std::filesystem::path servers = data_dir / "servers.json";
  // The node is saved first, the name the field gave the list right after.
  std::string saved;
  WaitUntil(
      [&] {
        std::error_code ec;
        saved = std::filesystem::exists(servers, ec) ? test::ReadFileBytes(servers) : "";
        return saved.find("\"sub_name\":\"\"") == std::string::npos && saved.find("burst.example") != std::string::npos;
      },
      10000);
  EXPECT_NE(saved.find("burst.example"), std::string::npos) << "the click on PASTE was not seen: " << saved;
  EXPECT_NE(saved.find("\"sub_name\":\"Alpha\""), std::string::npos) << "the name field did not read Alpha: " << saved;

  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(client.Wait(30000), 0);
}

}  // namespace
}  // namespace velmora
