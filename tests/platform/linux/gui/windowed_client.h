// The fixture of the Linux window tests: a client installation of its own on a private Xvfb
// display, and what the tests do with its window (find it, take its picture, click in it).
// Header only; Xlib's macros (None, Bool, Status) come with it, so it is included last.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/core_fixtures.h"
#include "support/screen_picture.h"
#include "support/test_os.h"
#include "support/test_paths.h"
#include "support/x_display_linux.h"
// clang-format off
#include <X11/Xutil.h>
// clang-format on

namespace velmora::test {

// A client installation of its own (the executable, its pictures, optionally a core) and a
// private home with its own data directory, runtime directory and desktop settings.
class WindowedClient : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb here";
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    ASSERT_NE(x.display(), nullptr);
    app_dir = dir / "client";
    fs::create_directories(app_dir);
    const fs::path gui = VELMORA_GUI_PATH;
    fs::copy_file(gui, app_dir / "velmora");
    fs::permissions(app_dir / "velmora", fs::perms::owner_all);
    if (fs::exists(gui.parent_path() / "assets")) fs::copy(gui.parent_path() / "assets", app_dir / "assets");
    home = dir / "home";
    fs::create_directories(home);
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    data_dir = home / "VelmoraVPN";
    IsolateDesktopSettings(home);  // HOME, XDG_CONFIG_HOME and gsettings' keyfile
    SetEnv("XDG_RUNTIME_DIR", (dir / "run").string());
    SetEnv("DISPLAY", x.name());
    SetEnv("WAYLAND_DISPLAY", "");
    // Every remote endpoint points at a closed loopback port: no traffic leaves the machine.
    WriteFileBytes(dir / "endpoints.json",
                   R"({"manifest_url":"http://127.0.0.1:9/version.json",)"
                   R"("test_urls":[{"url":"http://127.0.0.1:9/generate_204","label":"a"},)"
                   R"({"url":"http://127.0.0.1:9/generate_204","label":"b"}],)"
                   R"("ip_services":[{"label":"t","url":"http://127.0.0.1:9/ip","ip_key":"ip",)"
                   R"("country_code_key":"","country_name_key":""}]})");
    SetEnv("VELMORA_ENDPOINTS", (dir / "endpoints.json").string());
    // In sanitized builds the client's leak check at exit would report the allocations the GL
    // driver (Mesa, unloaded by then) never frees; memory errors are still reported.
    const char* asan = std::getenv("ASAN_OPTIONS");
    SetEnv("ASAN_OPTIONS",
           std::string(asan != nullptr ? asan : "") + (asan != nullptr && *asan ? ":" : "") + "detect_leaks=0");
    // Under ThreadSanitizer, the same driver's own threads (see gl_driver.tsan.supp).
    const char* tsan = std::getenv("TSAN_OPTIONS");
    SetEnv("TSAN_OPTIONS", std::string(tsan != nullptr ? tsan : "") + (tsan != nullptr && *tsan ? ":" : "") +
                               "suppressions=" + (SourceDir() / "tests/platform/linux/gui/gl_driver.tsan.supp").string());
  }

  // Starts a copy of the client; its standard error goes to a file of its own.
  bool Start(Child& child, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {(app_dir / "velmora").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return child.Start(argv, -1, dir / ("stderr-" + std::to_string(++starts_) + ".txt"));
  }

  // What the n-th started copy wrote to standard error (for failure messages).
  std::string Err(int n) { return ReadFileBytes(dir / ("stderr-" + std::to_string(n) + ".txt")); }

  Window AwaitWindow(Child& child) {
    Window w = 0;
    WaitUntil([&] { return (w = x.WindowOf(child.pid())) != 0 || !child.Running(); }, 30000);
    return w;
  }

  // The window's picture as it is on the screen now (Xvfb has no compositor: what the window
  // shows is in the screen's memory); empty when the window cannot be read.
  Picture Capture(Window w) {
    Picture p;
    // A window that went away meanwhile is an empty picture, not the end of the test program
    // (Xlib's default error handler exits).
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes a;
    XImage* image = nullptr;
    if (XGetWindowAttributes(x.display(), w, &a) != 0 && a.map_state == IsViewable) {
      image = XGetImage(x.display(), w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                        AllPlanes, ZPixmap);
    }
    XSync(x.display(), False);
    XSetErrorHandler(previous);
    if (image == nullptr) return p;
    p.width = a.width;
    p.height = a.height;
    p.rgb.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 3);
    size_t i = 0;
    for (int yy = 0; yy < p.height; ++yy) {
      for (int xx = 0; xx < p.width; ++xx) {
        const unsigned long pixel = XGetPixel(image, xx, yy);
        p.rgb[i++] = static_cast<uint8_t>((pixel & image->red_mask) >> 16);
        p.rgb[i++] = static_cast<uint8_t>((pixel & image->green_mask) >> 8);
        p.rgb[i++] = static_cast<uint8_t>(pixel & image->blue_mask);
      }
    }
    XDestroyImage(image);
    return p;
  }

  // A click of the left button at (wx, wy) in the window, through the X server's test extension
  // (scripts/xhelper.py), as a user's pointer makes it; the pointer then goes back to a corner.
  bool Click(Window w, int wx, int wy) {
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(x.display(), w, DefaultRootWindow(x.display()), wx, wy, &rx, &ry, &child);
    return RunTool({"/usr/bin/python3", (SourceDir() / "scripts/xhelper.py").string(), "click", std::to_string(rx),
                    std::to_string(ry)},
                   20000) == 0;
  }

  // The pointer to the screen's corner, away from the window (Xvfb starts it at the centre,
  // over whatever the window shows there).
  void PointerToCorner() {
    XWarpPointer(x.display(), 0, DefaultRootWindow(x.display()), 0, 0, 0, 0, 2, 2);
    XSync(x.display(), False);
  }

  TempDir dir;
  Xvfb x;
  std::filesystem::path app_dir, home, data_dir;
  int starts_ = 0;
};

}  // namespace velmora::test
