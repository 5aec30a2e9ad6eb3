// What the Linux client says when it cannot go on: an exception that reaches the entry point
// shuts the App down (state saved), then prints the error on one line and the process ends with
// 0; a graphics driver without OpenGL 3 makes it print why and end with 1.
#include <gtest/gtest.h>
// clang-format off
#include <filesystem>
#include <string>

#include "fixtures/client_faults.h"
// Xlib's macros (None, Bool, Status) come with it, after every other header.
#include "window_linux/windowed_client.h"
// clang-format on

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::WindowedClient;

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
  const int code = client.Wait(60000);
  test::SetEnv("MESA_GL_VERSION_OVERRIDE", "");
  EXPECT_EQ(code, 1) << Err(1);
  EXPECT_NE(Err(1).find("OpenGL 3"), std::string::npos) << Err(1);
  EXPECT_EQ(x.WindowOf(client.pid()), 0u);
}

}  // namespace
}  // namespace velmora
