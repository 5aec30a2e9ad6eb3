// The Linux client as a user starts it: a real window on a private Xvfb display, the per-user
// single-instance guard (a second start raises the first window and leaves, a relaunch waits for
// the first copy to end), the one-line refusal without a display, and the shutdown a stop signal
// runs while connected (core ended, system proxy restored).
#include <gtest/gtest.h>
// clang-format off
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/proxy_settings.h"
#include "support/core_fixtures.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"
// Xlib's macros (None, Bool, Status) come with it, after every other header.
#include "platform/linux/gui/windowed_client.h"
// clang-format on

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;

using test::Child;
using test::WindowedClient;

TEST_F(WindowedClient, SecondStartRaisesTheFirstWindowAndExitsZero) {
  Child first;
  ASSERT_TRUE(Start(first));
  const Window first_window = AwaitWindow(first);
  ASSERT_NE(first_window, 0u) << "the first copy showed no window";

  // Another window takes the focus away from the client.
  Display* d = x.display();
  const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
  XMapRaised(d, other);
  ASSERT_TRUE(WaitUntil([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(d, other, &a) && a.map_state == IsViewable;
  }, 5000));
  XSetInputFocus(d, other, RevertToParent, CurrentTime);
  ASSERT_EQ(x.Focus(), other);

  Child second;
  ASSERT_TRUE(Start(second));
  EXPECT_EQ(second.Wait(20000), 0) << Err(2);
  EXPECT_TRUE(WaitUntil([&] { return x.Focus() == first_window; }, 10000)) << "the first window was not raised";
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(x.WindowOf(first.pid()), first_window);

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(20000), 0) << Err(1);
}

TEST_F(WindowedClient, ARuntimeDirectoryNotOursAloneIsNotTrustedWithTheLock) {
  // Two users' copies (each with a home and data directory of its own) given the same runtime
  // directory: a folder open to all, then one owned by another user. Each copy must show its own
  // window, not take the other's lock for its own and raise the other's window.
  namespace fs = std::filesystem;
  const fs::path shared = dir / "shared";
  struct Case {
    const char* what;
    fs::perms mode;
    bool foreign_owner;
  };
  for (const Case& c : {Case{"open to all", fs::perms::all, false}, Case{"another user's", fs::perms::owner_all, true}}) {
    SCOPED_TRACE(c.what);
    fs::create_directories(shared);
    fs::permissions(shared, c.mode);
    if (c.foreign_owner) {
      if (::geteuid() != 0) GTEST_SKIP() << "only root can give the folder to another user here";
      ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    }
    test::SetEnv("XDG_RUNTIME_DIR", shared.string());
    Child first;
    ASSERT_TRUE(Start(first));
    ASSERT_NE(AwaitWindow(first), 0u) << Err(starts_);
    const fs::path other_home = dir / (std::string("other-") + (c.foreign_owner ? "b" : "a"));
    fs::create_directories(other_home);
    test::IsolateDesktopSettings(other_home);
    Child second;
    ASSERT_TRUE(Start(second));
    EXPECT_NE(AwaitWindow(second), 0u) << "the second user's copy showed no window: " << Err(starts_);
    EXPECT_TRUE(second.Running());
    second.Signal(SIGTERM);
    first.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(20000), 0);
    EXPECT_EQ(first.Wait(20000), 0);
    test::IsolateDesktopSettings(home);
    fs::remove_all(shared);
  }
}

TEST_F(WindowedClient, RelaunchWaitsForTheFirstCopyToEnd) {
  Child first;
  ASSERT_TRUE(Start(first));
  ASSERT_NE(AwaitWindow(first), 0u);

  Child relaunched;
  ASSERT_TRUE(Start(relaunched, {"--relaunch"}));
  // It waits (up to 10 s) rather than raising the first copy and leaving.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(relaunched.Running());
  EXPECT_EQ(x.WindowOf(relaunched.pid()), 0u);

  first.Signal(SIGTERM);
  ASSERT_EQ(first.Wait(20000), 0) << Err(1);
  EXPECT_NE(AwaitWindow(relaunched), 0u) << "the relaunched copy did not take over";
  relaunched.Signal(SIGINT);
  EXPECT_EQ(relaunched.Wait(20000), 0) << Err(2);
}

TEST_F(WindowedClient, HoldsTheDataDirectoryAgainstCliImportsForItsLife) {
  const std::string key =
      "vless://5f1c4a52-3b6e-4c1d-9a7e-2d8b0c6f1e90@127.0.0.1:9?security=none&type=tcp#Imported";
  // RunCli hands the words to a shell: the key's "&" and "?" are quoted.
  const std::string import = "import-to --data-dir " + data_dir.string() + " '" + key + "'";
  Child client;
  ASSERT_TRUE(Start(client));
  ASSERT_NE(AwaitWindow(client), 0u);
  const test::CliResult refused = test::RunCli(import);
  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  client.Signal(SIGTERM);
  ASSERT_EQ(client.Wait(20000), 0) << Err(1);
  const test::CliResult imported = test::RunCli(import);
  EXPECT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  EXPECT_NE(test::ReadFileBytes(data_dir / "servers.json").find("Imported"), std::string::npos);
}

TEST_F(WindowedClient, WithoutADisplayItSaysSoInOneLineAndNamesTheCli) {
  test::SetEnv("DISPLAY", "");
  Child client;
  ASSERT_TRUE(Start(client));
  EXPECT_EQ(client.Wait(20000), 1);
  const std::string err = test::ReadFileBytes(dir / "stderr-1.txt");
  EXPECT_NE(err.find("velmora-cli"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
  EXPECT_FALSE(fs::exists(data_dir / "servers.json"));
}

TEST_F(WindowedClient, StopSignalWhileConnectedEndsTheCoreAndRestoresTheProxy) {
  platform::ProxySnapshot before;
  if (!platform::ReadProxySnapshot(before)) GTEST_SKIP() << "no desktop proxy settings store (gsettings) here";
  test::MakeFakeCore(app_dir, "good");
  const int far_port = test::UnusedLoopbackPort();
  const std::string key = "vless://5f1c4a52-3b6e-4c1d-9a7e-2d8b0c6f1e90@127.0.0.1:" + std::to_string(far_port) +
                          "?security=none&type=tcp#Loopback";
  fs::create_directories(data_dir);
  test::WriteFileBytes(data_dir / "servers.json",
                       R"({"servers":[{"name":"Loopback","alias":"","url":")" + key +
                           R"(","source":"manual","ping":-2,"fav":false}],"expire":"РУЧНЫЕ КЛЮЧИ","selected_url":")" +
                           key + R"(","settings":{"autoconnect":true,"failover":false,"mode":"proxy","ping_method":"tcp"}})");

  Child client;
  ASSERT_TRUE(Start(client));
  ASSERT_NE(AwaitWindow(client), 0u);
  platform::ProxySnapshot during;
  ASSERT_TRUE(WaitUntil([&] { return platform::ReadProxySnapshot(during) && during.enable == 1; }, 30000))
      << "the client did not connect and set the proxy; core folder: " << [&] {
           std::string names;
           for (const auto& e : fs::directory_iterator(app_dir / "core")) names += e.path().filename().string() + " ";
           return names + test::ReadFileBytes(dir / "stderr-1.txt");
         }();
  EXPECT_NE(during.server.find("127.0.0.1:"), std::string::npos);
  const std::string core_pid_text = test::ReadFileBytes(app_dir / "core" / "core.pid");
  const long core_pid = std::atol(core_pid_text.c_str());
  ASSERT_GT(core_pid, 0);
  EXPECT_TRUE(platform::ProcessAlive(core_pid));

  client.Signal(SIGTERM);
  EXPECT_EQ(client.Wait(30000), 0) << Err(1);
  EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessAlive(core_pid); }, 10000)) << "the core outlived the client";
  platform::ProxySnapshot after;
  ASSERT_TRUE(platform::ReadProxySnapshot(after));
  EXPECT_EQ(after.enable, before.enable);
  EXPECT_EQ(after.server, before.server);
  // The shutdown saved the state (the node list is still there).
  EXPECT_NE(test::ReadFileBytes(data_dir / "servers.json").find("Loopback"), std::string::npos);
}

}  // namespace
}  // namespace velmora
