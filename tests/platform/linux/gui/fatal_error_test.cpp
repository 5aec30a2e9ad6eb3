// What the Linux client says when it cannot go on: an exception that reaches the entry point
// shuts the App down (state saved), then prints the error on one line, shows it in a message box
// and the process ends with 0 once the box is closed; a graphics driver without OpenGL 3, and an
// import holding the data directory, make it say why the same way and end with 1.
#include <gtest/gtest.h>
// clang-format off
#include <filesystem>
#include <string>

#include "fixtures/client_faults.h"
#include "platform/file_lock.h"
// Xlib's macros (None, Bool, Status) come with it, after every other header.
#include "platform/linux/gui/windowed_client.h"
// clang-format on

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::WindowedClient;

// Waits for the message box (a window of the helper, titled with the caption, not the client's
// own), closes it as its OK button would and returns whether it was there.
bool CloseMessageBox(test::Xvfb& x, test::Child& client) {
  Window box = 0;
  test::WaitUntil([&] { return (box = x.Titled("Velmora VPN", client.pid())) != 0 || !client.Running(); },
                  30000);
  if (box == 0) return false;
  x.KillClientOf(box);
  return true;
}

TEST_F(WindowedClient, AnExceptionShutsDownThenSaysSoAndExitsZero) {
  struct Case {
    const char* fault;
    std::string line;
  };
  const Case cases[] = {
      {"std", std::string("velmora: Velmora VPN — Критическая ошибка: ") + test::kFaultMessage + "\n"},
      {"other", "velmora: Velmora VPN: Неизвестная фатальная ошибка при работе приложения.\n"},
  };
  fs::copy_file(VELMORA_CLIENT_FAULTS_PATH, app_dir / "velmora", fs::copy_options::overwrite_existing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::error_code ec;
    fs::remove_all(data_dir, ec);
    test::SetEnv("VELMORA_TEST_FAULT", c.fault);
    test::Child client;
    ASSERT_TRUE(Start(client));
    EXPECT_TRUE(CloseMessageBox(x, client)) << "no message box: " << Err(starts_);
    EXPECT_EQ(client.Wait(60000), 0) << Err(starts_);
    const std::string err = Err(starts_);
    // The error is the last thing said, after the shutdown's save.
    ASSERT_GE(err.size(), c.line.size()) << err;
    EXPECT_EQ(err.substr(err.size() - c.line.size()), c.line) << err;
    EXPECT_TRUE(fs::exists(data_dir / "servers.json")) << "the shutdown did not save before the process ended";
  }
  test::SetEnv("VELMORA_TEST_FAULT", "");
}

// Mesa capped at OpenGL 2.1 offers no OpenGL 3.0 context: the shipped client's own failure.
TEST_F(WindowedClient, NoOpenGL3SaysSoAndExitsOne) {
  test::SetEnv("MESA_GL_VERSION_OVERRIDE", "2.1");
  test::Child client;
  ASSERT_TRUE(Start(client));
  EXPECT_TRUE(CloseMessageBox(x, client)) << "no message box: " << Err(1);
  const int code = client.Wait(60000);
  test::SetEnv("MESA_GL_VERSION_OVERRIDE", "");
  EXPECT_EQ(code, 1) << Err(1);
  EXPECT_NE(Err(1).find("OpenGL 3"), std::string::npos) << Err(1);
  EXPECT_EQ(x.WindowOf(client.pid()), 0u);
}

// An import that holds the data directory past the client's 10 s wait: the start is refused
// with the reason in a message box (a client started from a menu has no terminal to read).
TEST_F(WindowedClient, AStartRefusedByARunningImportSaysWhyInAMessageBox) {
  fs::create_directories(data_dir);
  platform::FileLock import_lock;
  ASSERT_EQ(platform::JoinClientRunningLock(data_dir, import_lock), platform::LockResult::Held);
  test::Child client;
  ASSERT_TRUE(Start(client));
  EXPECT_TRUE(CloseMessageBox(x, client)) << "no message box: " << Err(1);
  EXPECT_EQ(client.Wait(60000), 1) << Err(1);
  EXPECT_NE(Err(1).find("velmora-cli ещё импортирует ключи"), std::string::npos) << Err(1);
  EXPECT_EQ(x.WindowOf(client.pid()), 0u);
}

}  // namespace
}  // namespace velmora
