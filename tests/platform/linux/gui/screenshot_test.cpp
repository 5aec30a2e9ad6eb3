// Screenshots of the Linux client's real window on a private Xvfb display, taken and checked by
// the test suite: the import panel, the tunnel card idle, connecting and connected (stand-in
// core) and a toast, in Russian and English. The pictures stay in <build>/screenshots/linux.
#include <gtest/gtest.h>
// clang-format off
#include <signal.h>

#include <filesystem>
#include <string>

#include "support/screen_picture.h"
// Xlib's macros (None, Bool, Status) come with it, after every other header.
#include "platform/linux/gui/windowed_client.h"
// clang-format on

namespace velmora {
namespace {

namespace fs = std::filesystem;

class LinuxScenes : public test::WindowedClient, public test::SceneClient {
 protected:
  bool Launch(const std::string& servers_json, const std::string& core_behaviour) override {
    std::error_code ec;
    fs::remove_all(data_dir, ec);
    fs::create_directories(data_dir);
    test::WriteFileBytes(data_dir / "servers.json", servers_json);
    test::MakeFakeCore(app_dir, core_behaviour);
    client_ = std::make_unique<test::Child>();
    if (!Start(*client_)) return false;
    window_ = AwaitWindow(*client_);
    PointerToCorner();
    return window_ != 0;
  }
  test::Picture Capture() override { return WindowedClient::Capture(window_); }
  bool Click(int wx, int wy) override { return WindowedClient::Click(window_, wx, wy); }
  int Stop() override {
    client_->Signal(SIGTERM);
    const int code = client_->Wait(30000);
    client_.reset();
    window_ = 0;
    return code;
  }
  std::string Diagnostics() override { return Err(starts_); }

  std::unique_ptr<test::Child> client_;
  Window window_ = 0;
};

TEST_F(LinuxScenes, EveryScreenInBothLanguagesLooksAsDesigned) {
  TakeAndCheckScenes(*this, test::BinaryDir() / "screenshots" / "linux");
}

}  // namespace
}  // namespace velmora
