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
// Xlib's macros (None, Bool, Status) come last, after every other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;

// A child started from an argument vector; killed and reaped when the object ends.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait(5000);
    }
  }

  // stdout_fd: a descriptor for the child's standard output (or -1: /dev/null); stderr goes to
  // err_file when given.
  bool Start(const std::vector<std::string>& args, int stdout_fd = -1, const fs::path& err_file = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (!err_file.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = 0;
    return rc == 0;
  }

  // The exit code once the child ended within timeout_ms; -1 when it still runs, 128+n for a signal.
  int Wait(int timeout_ms) {
    if (pid_ <= 0) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = 0;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool Running() { return Wait(0) == -1 && pid_ > 0; }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int exit_code_ = -1;
};

// A private X server larger than the window; its number is picked by the server itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    if (server_.Start({"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"}, -1)) {
      ::close(fds[1]);
      pollfd p{fds[0], POLLIN, 0};
      std::string number;
      while (::poll(&p, 1, 15000) > 0) {
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
      }
      if (!number.empty()) name_ = ":" + number;
    } else {
      ::close(fds[1]);
    }
    ::close(fds[0]);
    if (!name_.empty()) display_ = XOpenDisplay(name_.c_str());
  }
  ~Xvfb() {
    if (display_ != nullptr) XCloseDisplay(display_);
    server_.Signal(SIGTERM);
    server_.Wait(5000);
  }
  const std::string& name() const { return name_; }
  Display* display() const { return display_; }

  // The viewable top-level window of process pid, or 0.
  Window WindowOf(pid_t pid) {
    XSync(display_, False);
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", True);
    if (pid_atom == None) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success && data != nullptr && items == 1) {
        const long owner = *reinterpret_cast<long*>(data);
        XWindowAttributes attributes;
        if (owner == pid && XGetWindowAttributes(display_, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
          found = children[i];
        }
      }
      if (data != nullptr) XFree(data);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Window Focus() {
    XSync(display_, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

 private:
  Child server_;
  std::string name_;
  Display* display_ = nullptr;
};

// A client installation of its own (the executable, its pictures, optionally a core) and a
// private home with its own data directory, runtime directory and desktop settings.
class WindowedClient : public ::testing::Test {
 protected:
  void SetUp() override {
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
    test::IsolateDesktopSettings(home);  // HOME, XDG_CONFIG_HOME and gsettings' keyfile
    test::SetEnv("XDG_RUNTIME_DIR", (dir / "run").string());
    test::SetEnv("DISPLAY", x.name());
    test::SetEnv("WAYLAND_DISPLAY", "");
    // Every remote endpoint points at a closed loopback port: no traffic leaves the machine.
    test::WriteFileBytes(dir / "endpoints.json",
                         R"({"manifest_url":"http://127.0.0.1:9/version.json",)"
                         R"("test_urls":[{"url":"http://127.0.0.1:9/generate_204","label":"a"},)"
                         R"({"url":"http://127.0.0.1:9/generate_204","label":"b"}],)"
                         R"("ip_services":[{"label":"t","url":"http://127.0.0.1:9/ip","ip_key":"ip",)"
                         R"("country_code_key":"","country_name_key":""}]})");
    test::SetEnv("VELMORA_ENDPOINTS", (dir / "endpoints.json").string());
    // In sanitized builds the client's leak check at exit would report the allocations the GL
    // driver (Mesa, unloaded by then) never frees; memory errors are still reported.
    const char* asan = std::getenv("ASAN_OPTIONS");
    test::SetEnv("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + (asan != nullptr && *asan ? ":" : "") +
                                     "detect_leaks=0");
    // Under ThreadSanitizer, the same driver's own threads (see gl_driver.tsan.supp).
    const char* tsan = std::getenv("TSAN_OPTIONS");
    test::SetEnv("TSAN_OPTIONS", std::string(tsan != nullptr ? tsan : "") + (tsan != nullptr && *tsan ? ":" : "") +
                                     "suppressions=" + (test::SourceDir() / "tests/window_linux/gl_driver.tsan.supp").string());
  }

  // Starts a copy of the client; its standard error goes to a file of its own.
  bool Start(Child& child, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {(app_dir / "velmora").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return child.Start(argv, -1, dir / ("stderr-" + std::to_string(++starts_) + ".txt"));
  }

  // What the n-th started copy wrote to standard error (for failure messages).
  std::string Err(int n) { return test::ReadFileBytes(dir / ("stderr-" + std::to_string(n) + ".txt")); }

  Window AwaitWindow(Child& child) {
    Window w = 0;
    WaitUntil([&] { return (w = x.WindowOf(child.pid())) != 0 || !child.Running(); }, 30000);
    return w;
  }

  test::TempDir dir;
  Xvfb x;
  fs::path app_dir, home, data_dir;
  int starts_ = 0;
};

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

TEST_F(WindowedClient, ImportToRefusesWhileTheWindowRunsAndWorksAfterIt) {
  Child client;
  ASSERT_TRUE(Start(client));
  ASSERT_NE(AwaitWindow(client), 0u) << Err(1);
  const std::string key = "vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443#WhileOpen";
  test::CliResult refused = test::RunCli("import-to --data-dir " + data_dir.string() + " " + key);
  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  EXPECT_EQ(test::ReadFileBytes(data_dir / "servers.json").find("WhileOpen"), std::string::npos);

  client.Signal(SIGTERM);
  ASSERT_EQ(client.Wait(20000), 0) << Err(1);
  test::CliResult taken = test::RunCli("import-to --data-dir " + data_dir.string() + " " + key);
  EXPECT_EQ(taken.exit_code, 0) << taken.out << taken.err;
  EXPECT_NE(test::ReadFileBytes(data_dir / "servers.json").find("WhileOpen"), std::string::npos);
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
