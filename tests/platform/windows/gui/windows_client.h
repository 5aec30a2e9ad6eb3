// The fixture of the Windows window tests (run under Wine): the client executable of this build
// started as a user starts it, its window found by class and title, and what the tests do with
// that window (take its picture, click in it).
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "support/core_fixtures.h"
#include "support/screen_picture.h"
#include "support/test_paths.h"

namespace velmora::test {

inline constexpr wchar_t kClass[] = L"VelmoraVPNWindow";
inline constexpr wchar_t kTitle[] = L"Velmora VPN";

// A path of the Linux build host (the build's own files), reached through Wine's drive Z:.
inline std::filesystem::path HostPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  return std::filesystem::path(path);
}

// The client of this build.
inline std::wstring ClientPath() { return HostPath(VELMORA_GUI_PATH).wstring(); }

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
  // Starts exe (the build's client when empty) with the arguments.
  bool Start(const std::wstring& args = L"", const std::filesystem::path& exe = {}) {
    const std::wstring path = exe.empty() ? ClientPath() : exe.wstring();
    std::wstring line = L"\"" + path + L"\"" + (args.empty() ? L"" : L" " + args);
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
  DWORD pid() const { return pid_; }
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
  // The window once it shows: it is made hidden and shown when the client is ready to draw
  // (a start at logon kept in the notification area never shows it: use Window()).
  HWND AwaitWindow() {
    HWND hwnd = nullptr;
    WaitUntil([&] { return ((hwnd = Window()) != nullptr && IsWindowVisible(hwnd)) || !Running(); }, 60000);
    return hwnd;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

class WindowsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(ClientPath())) << "no client executable";
    // The Wine prefix is this run's own; a copy left running by a failed test would hold the mutex.
    ASSERT_EQ(FindWindowW(kClass, kTitle), nullptr) << "another client is running";
    data_dir = platform::UserDataDir(platform::ExecutableDir());
    std::error_code ec;
    std::filesystem::remove(data_dir / "servers.json", ec);
    // Every remote endpoint (update manifest, latency tests, IP services) points at a closed
    // loopback port: no traffic leaves the machine, and no look-up of a remote name holds the
    // client up.
    WriteFileBytes(endpoints_dir.path() / "endpoints.json",
                   R"({"manifest_url":"http://127.0.0.1:9/version.json",)"
                   R"("test_urls":[{"url":"http://127.0.0.1:9/generate_204","label":"a"},)"
                   R"({"url":"http://127.0.0.1:9/generate_204","label":"b"}],)"
                   R"("ip_services":[{"label":"t","url":"http://127.0.0.1:9/ip","ip_key":"ip",)"
                   R"("country_code_key":"","country_name_key":""}]})");
    SetEnv("VELMORA_ENDPOINTS", (endpoints_dir.path() / "endpoints.json").string());
  }
  void TearDown() override { SetEnv("VELMORA_ENDPOINTS", ""); }

  TempDir endpoints_dir;
  std::filesystem::path data_dir;
};

// A rectangle of the screen as it shows now (screen coordinates); empty when it cannot be read.
inline Picture CaptureScreenRect(const RECT& r) {
  Picture p;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return p;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT)) {
      GdiFlush();
      p.width = w;
      p.height = h;
      p.rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
      const auto* bgra = static_cast<const uint8_t*>(bits);
      for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(h); i < n; ++i) {
        p.rgb[i * 3] = bgra[i * 4 + 2];
        p.rgb[i * 3 + 1] = bgra[i * 4 + 1];
        p.rgb[i * 3 + 2] = bgra[i * 4];
      }
    }
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return p;
}

// The client area of the window as the screen shows it now (a copy from the screen, where the
// swap chain presented it); empty when the window cannot be read.
inline Picture CaptureClientArea(HWND hwnd) {
  RECT rc = {};
  POINT origin = {0, 0};
  if (!IsWindow(hwnd) || !GetClientRect(hwnd, &rc) || !ClientToScreen(hwnd, &origin)) return {};
  const RECT on_screen = {origin.x, origin.y, origin.x + rc.right - rc.left, origin.y + rc.bottom - rc.top};
  return CaptureScreenRect(on_screen);
}

// A left click at (x, y) of the client area: the pointer goes there, the window hears it move,
// then the button goes down and up with a few frames between (the interface library reads the
// button once a frame), and the pointer goes back to the screen's corner.
inline bool ClickClientArea(HWND hwnd, int x, int y) {
  POINT at = {x, y};
  if (!ClientToScreen(hwnd, &at) || !SetCursorPos(at.x, at.y)) return false;
  const LPARAM where = MAKELPARAM(x, y);
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, where);
  Sleep(300);
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, where);
  Sleep(300);
  PostMessageW(hwnd, WM_LBUTTONUP, 0, where);
  Sleep(300);
  SetCursorPos(2, 2);
  return true;
}

}  // namespace velmora::test
