// The Linux picture dialog against a real session bus: a private dbus-daemon, a stand-in portal
// (tests/fixtures/fake_portal.cpp) answering as each case wants, and a zenity double on PATH
// that records its arguments, so the whole order portal -> zenity -> drawn picker is driven.
#include <gtest/gtest.h>

#include "base/texts.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "platform/linux/file_uri.h"
#include "platform/linux/gui/desktop_linux.h"
#include "support/private_bus_linux.h"
#include "support/scoped_env.h"
#include "support/test_os.h"
#include "support/test_paths.h"
// Xlib's macros (None, Bool, Status) come with it, after every other header.
#include "support/x_display_linux.h"

namespace velmora::platform {
namespace {

// The picture dialog's words as the Russian interface passes them.
ImagePickTexts RussianPickTexts(const std::string& title) {
  return {title, Tr(TextId::PictureFilesFilter, false), Tr(TextId::AllFilesFilter, false)};
}

using test::PrivateBus;
using test::WaitForFile;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The stand-in portal on a private bus; its record of OpenFile calls is Calls().
class FakePortal {
 public:
  bool Start(const std::string& mode, const std::vector<std::string>& uris) {
    std::vector<std::string> argv = {VELMORA_FAKE_PORTAL, mode, (dir_ / "calls").string()};
    argv.insert(argv.end(), uris.begin(), uris.end());
    return process_.Start(argv) && WaitForFile(dir_ / "calls.ready");
  }
  std::vector<std::string> Calls() const { return ReadLines(dir_ / "calls"); }

 private:
  test::TempDir dir_;
  test::ToolProcess process_;
};

// Polls the desktop the way the interface does, once a frame, until the dialog has answered.
PickResult PollUntilAnswered(LinuxDesktop& desktop) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    PickResult result = desktop.PollImagePick();
    if (result.state != PickState::kOpen || std::chrono::steady_clock::now() > deadline) return result;
    std::this_thread::sleep_for(10ms);
  }
}

const char kImageFilter[] =
    "Изображения (*.png;*.jpg;*.jpeg;*.bmp;*.gif)|0:*.png|0:*.PNG|0:*.jpg|0:*.JPG|0:*.jpeg|0:*.JPEG|0:*.bmp|0:*.BMP|"
    "0:*.gif|0:*.GIF";

// What every OpenFile call must carry; the token is checked for its form, not its value.
void ExpectOpenFileCall(const std::vector<std::string>& calls, const std::string& title, const std::string& parent = "") {
  std::vector<std::string> rest;
  std::string token;
  for (const std::string& line : calls) {
    if (line.rfind("handle_token=", 0) == 0) {
      token = line.substr(13);
    } else {
      rest.push_back(line);
    }
  }
  const std::vector<std::string> expected = {
      "parent=" + parent,
      "title=" + title,
      "modal=true",
      "multiple=false",
      std::string("filter=") + kImageFilter,
      "filter=Все файлы|0:*",
      std::string("current_filter=") + kImageFilter,
  };
  EXPECT_EQ(rest, expected);
  ASSERT_FALSE(token.empty()) << "no handle_token: the Request path cannot be known before the reply";
  for (char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << token;
}

TEST(PortalPicker, ThePortalFirstThenZenityOrKdialogThenTheDrawnPicker) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Started()) << "dbus-daemon did not start";
  const std::string picked_by_helper = "/srv/картинки/from helper.png";
  const std::string encoded = "file:///tmp/My%20Pictures/%D0%BA%D0%BE%D0%B4%20%2B%25.png";
  const std::string decoded = "/tmp/My Pictures/код +%.png";
  test::TempDir home;
  const std::vector<std::string> zenity_argv = {
      "--file-selection", "--title=Choose a picture",
      "--file-filter=Изображения (*.png;*.jpg;*.jpeg;*.bmp;*.gif) | *.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.bmp *.BMP "
      "*.gif *.GIF",
      "--file-filter=Все файлы | *"};
  // kdialog's filter argument holds a line break: the double writes it as two lines.
  const std::vector<std::string> kdialog_argv = {
      "--title", "Choose a picture", "--getopenfilename", home.path().string(),
      "*.png *.jpg *.jpeg *.bmp *.gif|Изображения (*.png;*.jpg;*.jpeg;*.bmp;*.gif)", "*|Все файлы"};
  struct Case {
    const char* name;
    const char* portal;  // mode of the stand-in portal; nullptr: none on the bus
    std::vector<std::string> uris;
    bool bus;              // false: the bus address leads nowhere
    const char* desktop;   // XDG_CURRENT_DESKTOP; both doubles are on PATH unless "none"
    PickState state;
    std::string path;
    const char* helper_asked;  // nullptr: no helper dialog was opened
  } cases[] = {
      {"picked, percent-encoded with spaces and Cyrillic", "pick", {encoded, "file:///second.png"}, true, "GNOME",
       PickState::kChosen, decoded, nullptr},
      {"picked, on an old portal's own Request path", "legacy", {"file:///home/u/qr.png"}, true, "GNOME",
       PickState::kChosen, "/home/u/qr.png", nullptr},
      {"cancelled: no second dialog", "cancel", {}, true, "GNOME", PickState::kCancelled, "", nullptr},
      {"a file that is not local", "pick", {"sftp://host/qr.png"}, true, "GNOME", PickState::kCancelled, "", nullptr},
      {"the portal failed (2)", "fail", {}, true, "GNOME", PickState::kChosen, picked_by_helper, "zenity"},
      {"the portal left the bus with its dialog open", "die", {}, true, "GNOME", PickState::kChosen, picked_by_helper,
       "zenity"},
      {"no portal on the bus", nullptr, {}, true, "GNOME", PickState::kChosen, picked_by_helper, "zenity"},
      {"no portal on a KDE desktop", nullptr, {}, true, "KDE", PickState::kChosen, picked_by_helper, "kdialog"},
      {"no bus at all", nullptr, {}, false, "GNOME", PickState::kChosen, picked_by_helper, "zenity"},
      {"neither portal nor helper", nullptr, {}, true, "none", PickState::kUnavailable, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::create_directory(dir / "bin");
    const fs::path helper_args = dir / "helper_args";
    if (std::string(c.desktop) != "none") {
      for (const char* helper : {"zenity", "kdialog"}) {
        test::WriteFileBytes(dir / "bin" / helper, std::string("#!/bin/sh\necho ") + helper + " > '" +
                                                       helper_args.string() + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                                       helper_args.string() + "'\nprintf '%s\\n' '" + picked_by_helper +
                                                       "'\n");
        fs::permissions(dir / "bin" / helper, fs::perms::owner_all);
      }
    }
    test::ScopedEnv path("PATH", (dir / "bin").c_str());
    test::ScopedEnv home_dir("HOME", home.path().c_str());
    test::ScopedEnv desktop_name("XDG_CURRENT_DESKTOP", c.desktop);
    const std::string nowhere = "unix:path=" + (dir / "no_bus").string();
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.bus ? bus.Address().c_str() : nowhere.c_str());
    FakePortal portal;
    if (c.portal) {
      ASSERT_TRUE(portal.Start(c.portal, c.uris));
    }

    PickResult result;
    {
      LinuxDesktop desktop(nullptr);
      ASSERT_TRUE(desktop.StartImagePick(RussianPickTexts("Choose a picture")));
      result = PollUntilAnswered(desktop);
      EXPECT_EQ(desktop.PollImagePick().state, PickState::kNone);  // the answer is given once
    }
    EXPECT_EQ(result.state, c.state);
    EXPECT_EQ(result.path, c.path);
    if (c.portal) {
      ExpectOpenFileCall(portal.Calls(), "Choose a picture");
    }
    EXPECT_EQ(fs::exists(helper_args), c.helper_asked != nullptr);
    if (c.helper_asked) {
      std::vector<std::string> expected = {c.helper_asked};
      const auto& argv = std::string(c.helper_asked) == "zenity" ? zenity_argv : kdialog_argv;
      expected.insert(expected.end(), argv.begin(), argv.end());
      EXPECT_EQ(ReadLines(helper_args), expected);
    }
  }
}

// A dialog the user leaves open while the client quits: the desktop's end stops the wait at
// once and joins its thread (the destructor returning is the join), with no answer invented.
TEST(PortalPicker, ShutdownEndsAWaitThePortalNeverAnswers) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Started()) << "dbus-daemon did not start";
  test::TempDir dir;
  test::ScopedEnv path("PATH", dir.path().c_str());
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
  FakePortal portal;
  ASSERT_TRUE(portal.Start("never", {}));
  auto desktop = std::make_unique<LinuxDesktop>(nullptr);
  ASSERT_TRUE(desktop->StartImagePick(RussianPickTexts("Выберите картинку")));
  const auto calls = [&] {
    size_t n = 0;
    for (const std::string& line : portal.Calls()) n += line.rfind("current_filter=", 0) == 0 ? 1 : 0;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (calls() == 0 && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(desktop->PollImagePick().state, PickState::kOpen);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(calls(), 1u) << "the portal was never asked";
  // Asked and replied: only the Response is outstanding, and it never comes.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(desktop->PollImagePick().state, PickState::kOpen);
  EXPECT_TRUE(desktop->StartImagePick(RussianPickTexts("Выберите картинку")));  // still the one dialog
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls(), 1u) << "a second OpenFile was sent for the open dialog";
  const auto before = std::chrono::steady_clock::now();
  desktop.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

// With a real window the portal is told which one to stay above: "x11:" and the window's XID in
// hex, the window found on the X server by this process's id.
TEST(PortalPicker, TheDialogIsParentedToTheClientsWindow) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb here";
  test::Xvfb x;
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  PrivateBus bus;
  ASSERT_TRUE(bus.Started()) << "dbus-daemon did not start";
  test::TempDir dir;
  test::ScopedEnv display("DISPLAY", x.name().c_str());
  test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  test::ScopedEnv path("PATH", dir.path().c_str());
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
  FakePortal portal;
  ASSERT_TRUE(portal.Start("cancel", {}));
  ASSERT_TRUE(glfwInit());
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  GLFWwindow* window = glfwCreateWindow(320, 240, "Velmora VPN", nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  Window xid = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((xid = x.WindowOf(::getpid())) == 0 && std::chrono::steady_clock::now() < deadline) {
    glfwPollEvents();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(xid, 0u) << "the window never showed on the X server";
  PickResult result;
  {
    LinuxDesktop desktop(window);
    ASSERT_TRUE(desktop.StartImagePick(RussianPickTexts("Choose a picture")));
    result = PollUntilAnswered(desktop);
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  EXPECT_EQ(result.state, PickState::kCancelled);
  char hex[32];
  std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(xid));
  ExpectOpenFileCall(portal.Calls(), "Choose a picture", std::string("x11:") + hex);
}

TEST(PortalPicker, LocalPathFromFileUri) {
  const std::string long_name(4095, 'a');
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///home/u/qr.png", "/home/u/qr.png"},
      {"file://localhost/home/u/a%20b.png", "/home/u/a b.png"},
      {"FILE:///x.png", "/x.png"},
      {"file:///home/u/%D0%BA%D0%BE%D0%B4.png", "/home/u/код.png"},
      {"file:///home/u/код.png", "/home/u/код.png"},  // raw UTF-8 passes as it is
      {"file:///" + long_name, "/" + long_name},      // 4096 bytes: the longest path there is
      {"file:///" + long_name + "b", std::nullopt},
      {"https://example.org/qr.png", std::nullopt},
      {"file://otherhost/qr.png", std::nullopt},
      {"file:qr.png", std::nullopt},
      {"file://", std::nullopt},
      {"/home/u/qr.png", std::nullopt},
      {"", std::nullopt},
      {"file:///a%zz.png", std::nullopt},
      {"file:///a%4", std::nullopt},
      {"file:///a%", std::nullopt},
      {"file:///a%00b.png", std::nullopt},
      {std::string("file:///a\0b.png", 15), std::nullopt},
      {"file:///a.png?x=1", std::nullopt},
      {"file:///a.png#top", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalPathFromFileUri(c.uri), c.path) << c.uri.substr(0, 60);
  }
}

}  // namespace
}  // namespace velmora::platform
