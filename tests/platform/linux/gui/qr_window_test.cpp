// QR import in the real window with pictures that are not pictures: a FIFO named .png (opening it
// would wait for a writer for ever) and a link named .png to /dev/zero (reading it never ends).
// The desktop's dialog is a zenity double on PATH that answers with the file. The window must keep
// drawing, show the failure, and end normally on SIGTERM.
#include <gtest/gtest.h>
// clang-format off
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/screen_picture.h"
// Xlib's macros (None, Bool, Status) come with it, after every other header.
#include "platform/linux/gui/windowed_client.h"
// clang-format on

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The import panel's "QR from image" button and the band of its message line, in a window of
// the default size (460 x 800).
constexpr int kQrButtonX = 130, kQrButtonY = 522;
constexpr int kMessageTop = 150, kMessageBottom = 200;

bool MessageBandDiffers(const test::Picture& a, const test::Picture& b) {
  if (a.width != b.width || a.height != b.height || a.height < kMessageBottom) return false;
  for (int y = kMessageTop; y < kMessageBottom; ++y) {
    for (int x = 20; x < a.width - 20; ++x) {
      const test::Rgb p = a.At(x, y), q = b.At(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b) return true;
    }
  }
  return false;
}

class QrWindow : public test::WindowedClient {};

TEST_F(QrWindow, AFifoOrAnEndlessDeviceNamedPngNeverStopsTheWindow) {
  for (const char* kind : {"fifo", "zero"}) {
    SCOPED_TRACE(kind);
    const fs::path picture = dir / (std::string(kind) + "-code.png");
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(picture.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", picture);
    }
    // The desktop's file dialog: no session bus (so no portal), and a zenity that picks the file.
    const fs::path bin = dir / (std::string("bin-") + kind);
    fs::create_directories(bin);
    test::WriteFileBytes(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' '" + picture.string() + "'\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    test::SetEnv("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    test::SetEnv("XDG_CURRENT_DESKTOP", "GNOME");

    test::Child client;
    ASSERT_TRUE(Start(client));
    const Window w = AwaitWindow(client);
    ASSERT_NE(w, 0u) << Err(starts_);
    PointerToCorner();
    ASSERT_TRUE(test::WaitUntil([&] { return Capture(w).width > 0; }, 10000));
    const test::Picture before = Capture(w);
    ASSERT_TRUE(Click(w, kQrButtonX, kQrButtonY));
    // The failure is drawn where the panel's message was: the interface thread is still drawing.
    EXPECT_TRUE(test::WaitUntil([&] { return MessageBandDiffers(before, Capture(w)); }, 10000))
        << "the window drew no answer to the picture";
    fs::create_directories(test::BinaryDir() / "screenshots" / "linux");
    test::SavePng(Capture(w), test::BinaryDir() / "screenshots" / "linux" / (std::string("qr-") + kind + ".png"));
    EXPECT_TRUE(client.Running()) << Err(starts_);
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(10000), 0) << Err(starts_);
    test::SetEnv("PATH", path ? path : "/usr/bin:/bin");
  }
}

}  // namespace
}  // namespace velmora
