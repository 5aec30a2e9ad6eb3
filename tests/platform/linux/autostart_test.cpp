// Autostart on Linux: the XDG entry's round trip under a private XDG_CONFIG_HOME (on, on again,
// switched off by the desktop, off), the Exec quoting of unusual program paths, and the place
// of the entry by the XDG rules.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/autostart.h"
#include "platform/logon_restore.h"
#include "platform/linux/desktop_entry.h"
#include "support/scoped_env.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

std::string EntryLine(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  const size_t start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(LinuxAutostart, EntryRoundTripUnderAPrivateConfigHome) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  const fs::path entry = dir / "autostart" / "VelmoraVPN.desktop";
  ASSERT_EQ(platform::AutostartEntryPath(), entry);
  EXPECT_FALSE(platform::IsAutostartEnabled());

  ASSERT_EQ(platform::SetAutostart(true), platform::AutostartChange::kDone);
  ASSERT_TRUE(fs::is_regular_file(entry));
  const std::string text = test::ReadFileBytes(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_EQ(EntryLine(text, "Type"), "Application");
  EXPECT_EQ(EntryLine(text, "Exec"), "\"" + fs::read_symlink("/proc/self/exe").string() + "\" --autostart");
  EXPECT_TRUE(platform::IsAutostartEnabled());

  // On again: still the one entry, rewritten.
  ASSERT_EQ(platform::SetAutostart(true), platform::AutostartChange::kDone);
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir / "autostart")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u);

  // The desktop's own switches turn it off without removing it; turning on replaces them.
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    test::WriteFileBytes(entry, "[Desktop Entry]\nType=Application\nExec=x\n" + std::string(off) + "\n");
    EXPECT_FALSE(platform::IsAutostartEnabled()) << off;
  }
  ASSERT_EQ(platform::SetAutostart(true), platform::AutostartChange::kDone);
  EXPECT_TRUE(platform::IsAutostartEnabled());

  ASSERT_EQ(platform::SetAutostart(false), platform::AutostartChange::kDone);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(platform::IsAutostartEnabled());
  EXPECT_EQ(platform::SetAutostart(false), platform::AutostartChange::kDone);  // already off is fine
}

TEST(LinuxAutostart, EntryPlaceFollowsTheXdgRules) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/autostart/VelmoraVPN.desktop"},
      {"relative/cfg", "/home/u", "/home/u/.config/autostart/VelmoraVPN.desktop"},
      {nullptr, "/home/u", "/home/u/.config/autostart/VelmoraVPN.desktop"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(platform::AutostartEntryPath(), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  EXPECT_EQ(platform::SetAutostart(true), platform::AutostartChange::kFailed);  // nowhere to put it
}

TEST(LinuxAutostart, ExecValueQuotesThePathByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* value;
  };
  const Case cases[] = {
      {"/opt/velmora/velmora", R"("/opt/velmora/velmora" --autostart)"},
      {"/home/u/My Apps/velmora", R"("/home/u/My Apps/velmora" --autostart)"},
      // Inside the quotes ", `, $ and \ take a backslash; the value escapes every backslash once
      // more, and % is doubled.
      {"/a\"b/v", R"("/a\\"b/v" --autostart)"},
      {"/a$HOME`x`/v", R"("/a\\$HOME\\`x\\`/v" --autostart)"},
      {"/a\\b/v", R"("/a\\\\b/v" --autostart)"},
      {"/100%/v", R"(/usr/bin/env "/100%%/v" --autostart)"},  // GLib checks the path before undoubling %
      {"/a\nb/v", R"("/a\nb/v" --autostart)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::DesktopExecValue(c.path, "--autostart"), c.value) << c.path;
    EXPECT_EQ(platform::DesktopExecProgram(c.value), c.path) << c.value;
  }
}

// Both entries the client writes, the autostart one and the logon restore one, as GLib's own
// launcher starts them, whatever the program's and the data directory's paths hold.
TEST(LinuxAutostart, GLibsOwnLauncherStartsTheWrittenEntry) {
  if (!fs::exists("/usr/bin/gio")) GTEST_SKIP() << "no gio here";
  for (const char* folder : {"plain", "100% sure", "a $HOME `x` \"q\" b"}) {
    TempDir dir;
    const fs::path program = dir / folder / "velmora";
    const fs::path out = dir / "ran.txt";
    fs::create_directories(program.parent_path());
    // gio launch returns before the program has run: the record is written beside and renamed
    // into place, so the wait below never reads a file the shell has created but not yet filled.
    test::WriteFileBytes(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + out.string() + ".part' && mv '" +
                                      out.string() + ".part' '" + out.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    const fs::path data = dir / folder / "Velmora data";
    const struct {
      std::string text;
      std::string ran;
    } entries[] = {
        {platform::AutostartEntryText(program), program.string() + "|--autostart|"},
        {platform::ProxyRestoreEntryText(platform::ProxyRestoreWords(program, data)),
         program.string() + "|proxy|restore|--if-stale|--data-dir|" + data.string() + "|"},
    };
    for (const auto& e : entries) {
      fs::remove(out);
      const fs::path entry = dir / "VelmoraVPN.desktop";
      test::WriteFileBytes(entry, e.text);
      const std::string command = "/usr/bin/gio launch '" + entry.string() + "' >/dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << folder << "\n" << e.text;
      for (int i = 0; i < 300 && !fs::exists(out); ++i) usleep(10000);
      EXPECT_EQ(test::ReadFileBytes(out), e.ran) << folder;
    }
  }
}

TEST(LinuxAutostart, AReplacedBinaryIsNamedByItsInstalledPathAndAGoneOneNotAtAll) {
  // The running program replaced as a package upgrade does it: the new file renamed over the old.
  TempDir dir;
  const fs::path program = dir / "velmora";
  fs::copy_file("/bin/sleep", program);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(program.c_str(), "velmora", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
  for (int i = 0; i < 200 && fs::read_symlink(exe) != program; ++i) usleep(10000);
  fs::copy_file("/bin/sleep", dir / "velmora.dpkg-new");
  fs::rename(dir / "velmora.dpkg-new", program);
  const fs::path running = fs::read_symlink(exe);
  EXPECT_EQ(running.string(), program.string() + " (deleted)");
  EXPECT_EQ(platform::InstalledProgram(running), program);
  EXPECT_EQ(platform::InstalledProgram(program), program);
  fs::remove(program);
  EXPECT_EQ(platform::InstalledProgram(running), fs::path());
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  // An entry whose program is not there is not reported as on.
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  fs::create_directories(dir / "autostart");
  test::WriteFileBytes(dir / "autostart" / "VelmoraVPN.desktop", platform::AutostartEntryText(program));
  EXPECT_FALSE(platform::IsAutostartEnabled());
  fs::copy_file("/bin/sleep", program);
  EXPECT_TRUE(platform::IsAutostartEnabled());
}

// The logon restore entry's Exec value is read back by a desktop as the words it was made of,
// whatever the paths hold; so are the autostart entry's.
TEST(LinuxAutostart, ExecWordsComeBackAsTheyWereWritten) {
  const std::vector<std::vector<std::string>> lines = {
      {"/usr/lib/velmora/velmora-cli", "proxy", "restore", "--if-stale", "--data-dir", "/home/u/.config/VelmoraVPN"},
      {"/home/u/My Apps/velmora-cli", "--data-dir", "/home/u/с пробелом/VelmoraVPN"},
      {"/a\"b/$HOME/`x`/v", "100%", "back\\slash", "tab\there", "new\nline", ""},
  };
  for (const std::vector<std::string>& words : lines) {
    EXPECT_EQ(platform::DesktopExecWords(platform::DesktopExecLine(words)), words) << platform::DesktopExecLine(words);
  }
  EXPECT_EQ(platform::DesktopExecWords(platform::DesktopExecValue("/home/u/My Apps/velmora", "--autostart")),
            (std::vector<std::string>{"/home/u/My Apps/velmora", "--autostart"}));
  // What other programs write: unquoted words, the \s escape (a blank, which splits outside
  // quotes), doubled percent.
  EXPECT_EQ(platform::DesktopExecWords("/usr/bin/x  --a\\sb \"c\\sd\" 50%%"),
            (std::vector<std::string>{"/usr/bin/x", "--a", "b", "c d", "50%"}));
  EXPECT_EQ(platform::DesktopEntryValue("[Other]\nExec=no\n[Desktop Entry]\nExec = /bin/y\nExec=/bin/z\n", "Exec"), "/bin/y");
}

TEST(LinuxAutostart, OnlyTheDesktopEntryGroupSwitchesTheEntryOff) {
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\n# Hidden=true\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action y]\nHidden=true\n", true},
      {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::DesktopEntryEnabled(c.text), c.enabled) << c.text;
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The command-line side for scripts and removal: status and off on the same entry, and the core
// the tool finds in the data directory.
TEST(LinuxAutostartCli, StatusOffAndTheCoreItWouldUse) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  ASSERT_EQ(platform::SetAutostart(true), platform::AutostartChange::kDone);
  test::CliResult status = test::RunCli("autostart status");
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.out, "{\"enabled\":true}\n");
  test::CliResult off = test::RunCli("autostart off");
  EXPECT_EQ(off.exit_code, 0);
  EXPECT_EQ(off.out, "{\"enabled\":false,\"removed\":true}\n");
  EXPECT_FALSE(fs::exists(dir / "autostart" / "VelmoraVPN.desktop"));
  EXPECT_EQ(test::RunCli("autostart on").exit_code, 2);

  const fs::path core = dir / "data" / "core" / "xray";
  fs::create_directories(core.parent_path());
  test::WriteFileBytes(core, "#!/bin/sh\n");
  const test::CliResult found = test::RunCli("core --data-dir " + (dir / "data").string());
  EXPECT_NE(found.out.find("\"found\":\"" + core.string() + "\""), std::string::npos) << found.out;
}

}  // namespace
}  // namespace velmora
