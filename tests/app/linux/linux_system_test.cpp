// Linux facts App starts from: the data directory by the XDG rules, and other VPN clients
// found among the running processes by their program names.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/conflict_detect.h"
#include "platform/paths.h"
#include "support/scoped_env.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

// Each row sets both variables and gives the directory expected for an executable in /opt/velmora.
// With neither variable set, the last row falls back to that directory, so /opt/velmora becomes
// /opt/velmora/VelmoraVPN.
TEST(UserDataDir, XdgConfigHomeThenHomeThenExeDir) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/VelmoraVPN"},
      {"relative/cfg", "/home/u", "/home/u/.config/VelmoraVPN"},  // XDG ignores relative paths
      {"", "/home/u", "/home/u/.config/VelmoraVPN"},
      {nullptr, "/home/u", "/home/u/.config/VelmoraVPN"},
      {nullptr, nullptr, "/opt/velmora/VelmoraVPN"},
  };
  for (const Case& c : cases) {
    // Both variables are set on each pass, null included, so no row depends on the environment the
    // tests were started in.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(platform::UserDataDir("/opt/velmora"), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(ExecutableDir, IsTheTestBinaryDirectory) {
  // Ties the test to the binary's file name: renaming the test_app_linux target breaks it.
  EXPECT_TRUE(fs::exists(platform::ExecutableDir() / "test_app_linux"));
}

// A copy of sleep running under a client's program name.
class RunningProgram {
 public:
  // The copy's file name and argv[0] are both the given name. The directory must not hold that
  // file yet, since copy_file throws when the target exists.
  RunningProgram(const fs::path& dir, const std::string& name) {
    const fs::path exe = dir / name;
    fs::copy_file("/bin/sleep", exe);
    pid_ = fork();
    if (pid_ == 0) {
      execl(exe.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit ends the child at once, so it never goes on to run the
      // parent's tests.
      _exit(127);
    }
  }
  ~RunningProgram() {
    // The guard matters when fork failed: kill with pid -1 would signal every process this user
    // may signal. The wait reaps the child, so no zombie stays in the process table for the next
    // case.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// The system's process list, with the desktop proxy left out (tested on its own below).
ConflictSources ProcessesOnly() {
  ConflictSources sources = SystemConflictSources();
  sources.foreign_system_proxy = [] { return std::string(); };
  return sources;
}

// Polls every 20 ms, because a freshly forked child still runs the test's own image until its
// exec. Returns the first non-empty Russian text, or an empty string once the limit has passed; at
// least one scan is made even with a limit of zero.
std::string DetectWithin(std::chrono::milliseconds limit) {
  const ConflictSources sources = ProcessesOnly();
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string found;
  while ((found = DetectConflictingVpn(sources).Ru()).empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return found;
}

TEST(ConflictingVpnOnLinux, ClientRunningUnderItsNameInAnyCaseIsReported) {
  if (!DetectConflictingVpn(ProcessesOnly()).empty()) GTEST_SKIP() << "a VPN client runs on this machine";
  struct Case {
    const char* program;
    const char* reported;
  };
  // SING-BOX is reported as sing-box: the match ignores case and the report uses the known
  // spelling, not the process's.
  const Case cases[] = {{"nekoray", "nekoray"}, {"SING-BOX", "sing-box"}, {"outline-client", "outline-client"}};
  for (const Case& c : cases) {
    test::TempDir dir;
    // Declared after dir, so it is destroyed first: the process is dead before its directory
    // object goes.
    RunningProgram program(dir.path(), c.program);
    EXPECT_EQ(DetectWithin(std::chrono::seconds(3)), c.reported);
  }
  // A name that only contains a client's name is not one.
  test::TempDir dir;
  RunningProgram program(dir.path(), "nekoray-helper");
  // An absence cannot be polled for, so the copy gets time to exec; a scan made too early would
  // pass without having seen it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(DetectConflictingVpn(ProcessesOnly()), "");
}

TEST(ConflictingVpnOnLinux, DesktopProxySwitchedOnBySomeoneElse) {
  // A private desktop settings store, never the user's own.
  test::TempDir home;
  ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
  ScopedEnv home_env("HOME", home.path().c_str());
  ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
  const std::string gsettings = test::FindProgram("gsettings");
  if (gsettings.empty()) GTEST_SKIP() << "gsettings is not installed";
  ConflictSources sources = SystemConflictSources();
  // With no processes listed, a VPN client running on this machine cannot be what gets reported.
  sources.running_processes = [] { return std::vector<std::string>{}; };
  // The inner quotes belong to the value: gsettings parses it as GVariant text, where strings are
  // quoted.
  ASSERT_EQ(test::RunTool({gsettings, "set", "org.gnome.system.proxy", "mode", "'none'"}, 10000), 0);
  EXPECT_EQ(DetectConflictingVpn(sources), Message());
  // The test sets no host or port, so the manual mode alone is enough to be reported.
  ASSERT_EQ(test::RunTool({gsettings, "set", "org.gnome.system.proxy", "mode", "'manual'"}, 10000), 0);
  EXPECT_EQ(DetectConflictingVpn(sources).Ru(), Message(TextId::ForeignSystemProxy, "Linux").Ru());
  EXPECT_EQ(DetectConflictingVpn(sources).En(), "Linux system proxy");
  // Only a manually set proxy counts, as on Windows only ProxyEnable 1 does.
  ASSERT_EQ(test::RunTool({gsettings, "set", "org.gnome.system.proxy", "mode", "'auto'"}, 10000), 0);
  EXPECT_EQ(DetectConflictingVpn(sources), Message());
}

TEST(AppStartOnLinux, PutsBackTheDesktopProxyAKilledRunLeftAndCleansUp) {
  test::TempDir home;
  ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
  ScopedEnv home_env("HOME", home.path().c_str());
  ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
  ScopedEnv endpoints("VELMORA_ENDPOINTS", (home.path() / "endpoints.json").c_str());
  test::WriteFileBytes(home.path() / "endpoints.json", R"({"manifest_url":"http://127.0.0.1:9/version.json"})");
  const std::string gsettings = test::FindProgram("gsettings");
  if (gsettings.empty()) GTEST_SKIP() << "gsettings is not installed";
  // Takes the arguments by value, so putting the program's path in front changes only its own
  // copy.
  auto gs = [&gsettings](std::vector<std::string> args) {
    args.insert(args.begin(), gsettings);
    return test::RunTool(args, 10000);
  };
  // The killed run had pointed the desktop at its port and kept the user's settings (none).
  ASSERT_EQ(gs({"set", "org.gnome.system.proxy", "mode", "'manual'"}), 0);
  ASSERT_EQ(gs({"set", "org.gnome.system.proxy.http", "host", "'127.0.0.1'"}), 0);
  ASSERT_EQ(gs({"set", "org.gnome.system.proxy.http", "port", "10808"}), 0);
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "probe");
  test::WriteFileBytes(data / "probe" / "probe_single_21080.json", "{}");
  test::WriteFileBytes(data / "config.json", "{}");
  // The saved state has enable 0 while the desktop is now on manual, so reading 0 back later shows
  // that the backup was applied.
  test::WriteFileBytes(data / "proxy_backup.json",
                       R"({"enable":0,"has_override":false,"has_server":false,"override":"","server":""})");

  AppOptions options;
  options.exe_dir = home.path();
  options.data_dir = data;
  {
    // The checks below run before Shutdown, so the constructor alone must have restored the proxy
    // and removed the leftovers. The paths come from data, as options has been moved from.
    App app(nullptr, 1.0f, Fonts{}, false, std::move(options));
    EXPECT_FALSE(fs::exists(data / "proxy_backup.json"));
    EXPECT_FALSE(fs::exists(data / "probe"));
    EXPECT_FALSE(fs::exists(data / "config.json"));
    platform::ProxySnapshot now;
    // Reads the desktop's current setting back, so a deleted backup file alone does not pass for a
    // restored proxy.
    ASSERT_TRUE(platform::ReadProxySnapshot(now));
    EXPECT_EQ(now.enable, 0u);
    app.Shutdown();
  }
}

}  // namespace
}  // namespace velmora
