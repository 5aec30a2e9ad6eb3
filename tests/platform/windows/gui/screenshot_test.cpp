// Screenshots of VelmoraVPN.exe's real window under Wine, taken and checked by the test suite:
// the import panel, the tunnel card idle, connecting and connected (stand-in core) and a toast,
// in Russian and English. The pictures stay in <build>/screenshots/windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/core_fixtures.h"
#include "support/screen_picture.h"
#include "support/test_paths.h"
#include "platform/windows/gui/windows_client.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A Wine prefix has no fonts in C:\windows\Fonts, and the client shows Russian as "?" without
// them: Debian's DejaVu files stand in under the names the client loads while the test runs.
struct StandInFont {
  const wchar_t* windows_name;
  const char* dejavu_name;
};
constexpr StandInFont kStandInFonts[] = {
    {L"consola.ttf", "DejaVuSansMono.ttf"}, {L"consolab.ttf", "DejaVuSansMono-Bold.ttf"},
    {L"segoeui.ttf", "DejaVuSans.ttf"},     {L"segoeuib.ttf", "DejaVuSans-Bold.ttf"},
    {L"seguisym.ttf", "DejaVuSans.ttf"},
};

fs::path FontsDir() {
  wchar_t windows_dir[MAX_PATH] = {};
  GetWindowsDirectoryW(windows_dir, MAX_PATH);
  return fs::path(windows_dir) / L"Fonts";
}

class WindowsScenes : public test::WindowsClient, public test::SceneClient {
 protected:
  void SetUp() override {
    WindowsClient::SetUp();
    if (HasFatalFailure()) return;
    // The installation: the client, its pictures, the stand-in core beside it.
    app_dir = dir.path() / "client";
    fs::create_directories(app_dir);
    const fs::path gui = test::ClientPath();
    fs::copy_file(gui, app_dir / "VelmoraVPN.exe");
    if (fs::exists(gui.parent_path() / "assets")) fs::copy(gui.parent_path() / "assets", app_dir / "assets");
    fs::create_directories(FontsDir());
    for (const StandInFont& font : kStandInFonts) {
      const fs::path target = FontsDir() / font.windows_name;
      if (fs::exists(target)) continue;
      fs::copy_file(fs::path("Z:/usr/share/fonts/truetype/dejavu") / font.dejavu_name, target);
      placed_fonts.push_back(target);
    }
    SetCursorPos(2, 2);  // away from the window, so that nothing shows as hovered
  }

  void TearDown() override {
    if (client_) Stop();
    std::error_code ec;
    for (const fs::path& font : placed_fonts) fs::remove(font, ec);
    WindowsClient::TearDown();
  }

  bool Launch(const std::string& servers_json, const std::string& core_behaviour) override {
    std::error_code ec;
    fs::remove_all(data_dir, ec);
    fs::create_directories(data_dir);
    test::WriteFileBytes(data_dir / "servers.json", servers_json);
    test::MakeFakeCore(app_dir, core_behaviour);
    client_ = std::make_unique<test::Client>();
    if (!client_->Start(L"", app_dir / L"VelmoraVPN.exe")) return false;
    window_ = client_->AwaitWindow();
    return window_ != nullptr;
  }
  test::Picture Capture() override { return test::CaptureClientArea(window_); }
  bool Click(int x, int y) override { return test::ClickClientArea(window_, x, y); }
  int Stop() override {
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    const long code = client_->Wait(30000);
    client_.reset();
    window_ = nullptr;
    return static_cast<int>(code);
  }
  std::string Diagnostics() override { return "window " + std::string(window_ != nullptr ? "shown" : "not shown"); }

  test::TempDir dir;
  fs::path app_dir;
  std::vector<fs::path> placed_fonts;
  std::unique_ptr<test::Client> client_;
  HWND window_ = nullptr;
};

TEST_F(WindowsScenes, EveryScreenInBothLanguagesLooksAsDesigned) {
  TakeAndCheckScenes(*this, test::HostPath(test::BinaryDir().string()) / "screenshots" / "windows");
}

}  // namespace
}  // namespace velmora
