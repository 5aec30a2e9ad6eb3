// TUN rights on Linux: the grant runs pkexec (here a stand-in on PATH that records its argument
// vector) with setcap and the core's exact path, reports a refusal, a missing pkexec and a
// failing setcap, and the capability check reads the core file itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <stop_token>
#include <chrono>
#include <thread>

#include "platform/local_ports.h"
#include "platform/tun_rights.h"
#include "support/core_fixtures.h"
#include "support/scoped_env.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A core file in a directory whose name a shell would split.
fs::path MakeCore(const TempDir& dir) {
  const fs::path core = dir / "my core" / "xray";
  fs::create_directories(core.parent_path());
  fs::copy_file("/bin/true", core);
  return core;
}

// pkexec's stand-in: writes its argument vector, one word a line, then either runs it (as
// pkexec would, with rights) or exits with the code in the file "exit_code" beside it.
fs::path MakePkexecDouble(const TempDir& dir) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path script = bin / "pkexec";
  test::WriteFileBytes(script,
                       "#!/bin/sh\n"
                       "here=$(dirname \"$0\")\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$here/argv.txt\"\n"
                       "if [ -f \"$here/exit_code\" ]; then exit \"$(cat \"$here/exit_code\")\"; fi\n"
                       "if [ -f \"$here/wait\" ]; then sleep 30; fi\n"
                       "exec \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  return bin;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool IsRoot() { return ::geteuid() == 0; }

TEST(LinuxTunRights, GrantRunsPkexecWithSetcapOnTheExactCorePath) {
  if (!IsRoot()) GTEST_SKIP() << "the stand-in runs setcap for real, which needs root (CI runs as root)";
  TempDir dir;
  const fs::path core = MakeCore(dir);
  const fs::path bin = MakePkexecDouble(dir);
  // The core is named through a link: the capability goes to the file itself.
  fs::create_symlink(core, dir / "link-to-core");
  const std::string path = bin.string() + ":/usr/sbin:/usr/bin:/sbin:/bin";
  ScopedEnv env("PATH", path.c_str());
  ASSERT_FALSE(platform::CoreCarriesTunCapability(core));

  const platform::GrantResult result = platform::GrantTunCapability(dir / "link-to-core", {});
  EXPECT_EQ(result.outcome, platform::GrantOutcome::Granted) << result.output;
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.core, fs::canonical(core));

  const std::vector<std::string> argv = Lines(test::ReadFileBytes(bin / "argv.txt"));
  ASSERT_EQ(argv.size(), 3u) << test::ReadFileBytes(bin / "argv.txt");
  EXPECT_EQ(argv[0].front(), '/') << "setcap is named by its absolute path";
  EXPECT_EQ(fs::path(argv[0]).filename(), "setcap");
  EXPECT_EQ(argv[1], "cap_net_admin,cap_net_bind_service+ep");
  EXPECT_EQ(argv[2], fs::canonical(core).string());
  EXPECT_TRUE(platform::CoreCarriesTunCapability(core));
}

TEST(LinuxTunRights, EachFailureIsReportedForWhatItIs) {
  TempDir dir;
  const fs::path core = MakeCore(dir);
  const fs::path bin = MakePkexecDouble(dir);
  const std::string with_double = bin.string() + ":/usr/sbin:/usr/bin:/sbin:/bin";
  const fs::path empty = dir / "empty";
  fs::create_directories(empty);
  struct Case {
    const char* label;
    std::string path;
    std::string exit_code;  // the stand-in's answer; empty: it runs setcap
    fs::path core;
    platform::GrantOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"dialog dismissed", with_double, "126", core, platform::GrantOutcome::Refused},
      {"not authorised", with_double, "127", core, platform::GrantOutcome::Refused},
      {"setcap failed", with_double, "1", core, platform::GrantOutcome::Failed},
      {"no pkexec", empty.string(), "", core, platform::GrantOutcome::PkexecMissing},
      // A relative PATH entry never counts, even when it holds a pkexec.
      {"relative entry", "bin", "", core, platform::GrantOutcome::PkexecMissing},
      {"no core", with_double, "", dir / "nowhere" / "xray", platform::GrantOutcome::CoreMissing},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  for (const Case& c : cases) {
    fs::remove(bin / "exit_code");
    fs::remove(bin / "argv.txt");
    if (!c.exit_code.empty()) test::WriteFileBytes(bin / "exit_code", c.exit_code + "\n");
    ScopedEnv env("PATH", c.path.c_str());
    const platform::GrantResult result = platform::GrantTunCapability(c.core, {});
    EXPECT_EQ(result.outcome, c.outcome) << c.label << ": " << result.output;
    if (!c.exit_code.empty()) {
      EXPECT_EQ(result.exit_code, std::stoi(c.exit_code)) << c.label;
    }
    if (c.outcome == platform::GrantOutcome::PkexecMissing || c.outcome == platform::GrantOutcome::CoreMissing) {
      EXPECT_FALSE(fs::exists(bin / "argv.txt")) << c.label << ": nothing may run";
    }
  }
  fs::current_path(cwd);
  EXPECT_FALSE(platform::CoreCarriesTunCapability(core));
}

TEST(LinuxTunRights, CancelEndsAGrantWaitingForItsDialog) {
  TempDir dir;
  const fs::path core = MakeCore(dir);
  const fs::path bin = MakePkexecDouble(dir);
  test::WriteFileBytes(bin / "wait", "");
  const std::string path = bin.string() + ":/usr/sbin:/usr/bin:/sbin:/bin";
  ScopedEnv env("PATH", path.c_str());
  std::stop_source stop;
  std::thread stopper([&] {
    for (int i = 0; i < 500 && !fs::exists(bin / "argv.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const platform::GrantResult result = platform::GrantTunCapability(core, stop.get_token());
  stopper.join();
  EXPECT_EQ(result.outcome, platform::GrantOutcome::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25)) << "the stand-in's sleep was not cut short";
}

TEST(LinuxTunRights, TheCoreFilesCapabilityGivesTunRights) {
  if (!IsRoot()) GTEST_SKIP() << "setcap needs root (CI runs as root)";
  TempDir dir;
  const fs::path core = MakeCore(dir);
  struct Case {
    const char* caps;  // empty: none
    bool carries;
  };
  for (const Case& c : {Case{"", false}, Case{"cap_net_admin,cap_net_bind_service+ep", true}, Case{"cap_net_admin+ep", true},
                        Case{"cap_net_admin+p", false}, Case{"cap_net_bind_service+ep", false}}) {
    test::RunTool({"/sbin/setcap", "-r", core.string()}, 10000);  // fails harmlessly when there is none
    if (c.caps[0] != '\0') {
      ASSERT_EQ(test::RunTool({"/sbin/setcap", c.caps, core.string()}, 10000), 0) << c.caps;
    }
    EXPECT_EQ(platform::CoreCarriesTunCapability(core), c.carries) << c.caps;
  }
  EXPECT_FALSE(platform::CoreCarriesTunCapability(dir / "nowhere"));
  // Root has the rights whatever the file carries.
  EXPECT_TRUE(platform::IsRunningAsAdmin(dir / "nowhere"));
}

// What an ordinary user sees: without root, only the core file's capability gives TUN rights.
// velmora-cli runs as the user nobody and reports them for the core in its data directory.
TEST(LinuxTunRights, WithoutRootTheCapabilityOfTheCoreFileDecides) {
  if (!IsRoot()) GTEST_SKIP() << "setcap and the change of user need root (CI runs as root)";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path data = dir / "data";
  const fs::path core = data / "core" / "xray";
  fs::create_directories(core.parent_path());
  fs::copy_file("/bin/true", core);
  for (const fs::path& d : {data, core.parent_path()}) {
    fs::permissions(d, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                           fs::perms::group_exec);
  }
  const fs::path out = dir / "out.txt";
  auto rights_as_nobody = [&] {
    const int code = test::RunTool({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                    test::CliExecutable().string(), "--lang", "ru", "core", "--data-dir", data.string()},
                                   30000, out);
    EXPECT_EQ(code, 0) << test::ReadFileBytes(out);
    return test::ReadFileBytes(out);
  };
  EXPECT_NE(rights_as_nobody().find("\"tun_rights\":false"), std::string::npos) << test::ReadFileBytes(out);
  ASSERT_EQ(test::RunTool({"/sbin/setcap", "cap_net_admin,cap_net_bind_service+ep", core.string()}, 10000), 0);
  EXPECT_NE(rights_as_nobody().find("\"tun_rights\":true"), std::string::npos) << test::ReadFileBytes(out);
}

TEST(LinuxTunRights, ManualCommandQuotesTheExactPathForAShell) {
  EXPECT_EQ(platform::ManualGrantCommand("/opt/v/core/xray"), "sudo setcap cap_net_admin,cap_net_bind_service+ep '/opt/v/core/xray'");
  EXPECT_EQ(platform::ManualGrantCommand("/home/u/it's/xray"),
            "sudo setcap cap_net_admin,cap_net_bind_service+ep '/home/u/it'\\''s/xray'");
}

}  // namespace
}  // namespace velmora
