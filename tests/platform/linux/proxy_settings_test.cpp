// The Linux system proxy store against the real tools: gsettings with its keyfile backend and
// kwriteconfig's kioslaverc, both inside a private XDG_CONFIG_HOME (never the user's own).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "connection/system_proxy.h"
#include "platform/child_process.h"
#include "support/cli_session.h"
#include "support/core_fixtures.h"
#include "support/port_taken.h"
#include "support/test_paths.h"
#include "support/tunnel_harness.h"

namespace velmora {
namespace {

using test::TempDir;

// Runs a tool by full path and returns its trimmed output ("<failed>" when it did not exit 0).
std::string Tool(const std::string& exe, const std::vector<std::string>& args) {
  platform::ChildSpec spec;
  spec.executable = exe;
  spec.arguments = args;
  platform::ChildProcess child;
  platform::ChildFailure error;
  if (!child.Spawn(spec, error)) return "<failed>";
  std::string out;
  char buffer[4096];
  // Reading goes on until the pipe gives no more, before the wait: a tool whose output filled the
  // pipe would otherwise block and never exit.
  for (long got; (got = child.Read(buffer, sizeof(buffer))) > 0;) out.append(buffer, static_cast<size_t>(got));
  child.WaitExit(10000);
  int code = child.ExitCode();
  child.Close();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // A tool that succeeds with nothing to print returns "", so an unset key can be told from a run
  // that failed.
  return code == 0 ? out : "<failed>";
}

// The answer is in gsettings' own value syntax: strings keep their single quotes ('manual') and
// numbers stand bare (3128), which is why the expected texts below carry inner quotes.
std::string Gs(const std::string& schema, const std::string& key) {
  return Tool("/usr/bin/gsettings", {"get", schema, key});
}
// Unlike Gs, this gives the bare text without quotes; a missing key reads as "", the same as an
// empty one.
std::string Kde(const std::string& key) {
  return Tool("/usr/bin/kreadconfig5", {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key});
}
// Both tools are needed, one to prepare settings and one to check them. Without them the KDE
// checks are left out, while gsettings is a hard requirement of SetUp.
bool HaveKde() { return std::filesystem::exists("/usr/bin/kreadconfig5") && std::filesystem::exists("/usr/bin/kwriteconfig5"); }

// Points the desktop tools at a throwaway configuration through environment variables, which the
// tools started by Tool and by the code under test inherit. The proxy backup goes into a directory
// of its own, apart from the desktop settings.
class DesktopSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/gsettings"));
    // The configuration directory is the temporary home itself, so KDE's file is home /
    // "kioslaverc", which later tests read directly.
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
    // The keyfile backend stores values in a file below XDG_CONFIG_HOME; the usual dconf backend
    // would reach past the sandbox.
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    // Fails early when GNOME's proxy schema is not installed, instead of letting each later
    // comparison fail on "<failed>".
    ASSERT_NE(Gs("org.gnome.system.proxy", "mode"), "<failed>");
  }
  TempDir home;
  TempDir data;
};

TEST_F(DesktopSandbox, ApplySetsBothDesktopsAndRestoreBringsTheUsersSettingsBack) {
  // The user's own manual proxy, in both desktops.
  Tool("/usr/bin/gsettings", {"set", "org.gnome.system.proxy", "mode", "'manual'"});
  Tool("/usr/bin/gsettings", {"set", "org.gnome.system.proxy.http", "host", "'corp.example'"});
  Tool("/usr/bin/gsettings", {"set", "org.gnome.system.proxy.http", "port", "3128"});
  // No shell is involved, so the quotes reach gsettings as part of the value. The apostrophe in
  // "it's" makes the list need double quotes for that item, which tests both reading the list and
  // writing it back.
  Tool("/usr/bin/gsettings", {"set", "org.gnome.system.proxy", "ignore-hosts", "['intranet', \"it's\"]"});
  if (HaveKde()) {
    Tool("/usr/bin/kwriteconfig5", {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", "ProxyType", "1"});
  }

  SystemProxy proxy(data / "proxy_backup.json");
  ASSERT_TRUE(proxy.Apply("127.0.0.1:10808", "localhost;127.*;<local>"));
  EXPECT_EQ(Gs("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(Gs("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
  EXPECT_EQ(Gs("org.gnome.system.proxy.http", "port"), "10808");
  EXPECT_EQ(Gs("org.gnome.system.proxy.https", "host"), "'127.0.0.1'");
  EXPECT_EQ(Gs("org.gnome.system.proxy.https", "port"), "10808");
  EXPECT_EQ(Gs("org.gnome.system.proxy", "ignore-hosts"), "['localhost', '127.*', '<local>']");
  if (HaveKde()) {
    EXPECT_EQ(Kde("ProxyType"), "1");
    EXPECT_EQ(Kde("httpProxy"), "http://127.0.0.1 10808");
    EXPECT_EQ(Kde("httpsProxy"), "http://127.0.0.1 10808");
    EXPECT_EQ(Kde("NoProxyFor"), "localhost,127.*,<local>");
  }
  struct stat st {};
  ASSERT_EQ(stat((data / "proxy_backup.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The backup holds the user's settings in the form Apply takes: host and port joined as
  // corp.example:3128, the ignore list joined with ";". The address in applied_servers is the one
  // Apply set, not the user's.
  EXPECT_EQ(test::ReadFileBytes(data / "proxy_backup.json"),
            "{\"applied_servers\":[\"127.0.0.1:10808\"],\"enable\":1,\"has_override\":true,\"has_server\":true,"
            "\"override\":\"intranet;it's\",\"server\":\"corp.example:3128\"}");

  ASSERT_TRUE(proxy.Restore());
  EXPECT_EQ(Gs("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(Gs("org.gnome.system.proxy.http", "host"), "'corp.example'");
  EXPECT_EQ(Gs("org.gnome.system.proxy.http", "port"), "3128");
  EXPECT_EQ(Gs("org.gnome.system.proxy", "ignore-hosts"), "['intranet', \"it's\"]");
  if (HaveKde()) {
    // KDE follows the saved snapshot, which came from GNOME.
    EXPECT_EQ(Kde("ProxyType"), "1");
    EXPECT_EQ(Kde("httpProxy"), "http://corp.example 3128");
  }
  EXPECT_FALSE(std::filesystem::exists(data / "proxy_backup.json"));
}

TEST_F(DesktopSandbox, RecoveryAfterACrashResetsWhatTheUserNeverHad) {
  // A desktop with no proxy at all: after the crash recovery the values are absent again.
  {
    // The object goes out of scope without Restore, which stands for the crash. The 'manual' seen
    // afterwards shows that destroying it does not undo the settings.
    SystemProxy crashed(data / "proxy_backup.json");
    ASSERT_TRUE(crashed.Apply("127.0.0.1:10811", "localhost"));
  }
  EXPECT_EQ(Gs("org.gnome.system.proxy", "mode"), "'manual'");
  // A fresh object shares nothing with the first but the backup's path, so the recovery has to
  // work from the file.
  SystemProxy next_start(data / "proxy_backup.json");
  ASSERT_TRUE(next_start.Restore());
  EXPECT_EQ(Gs("org.gnome.system.proxy", "mode"), "'none'");
  EXPECT_EQ(Gs("org.gnome.system.proxy.http", "host"), "''");
  EXPECT_EQ(Gs("org.gnome.system.proxy", "ignore-hosts"), "['localhost', '127.0.0.0/8', '::1']");
  if (HaveKde()) {
    EXPECT_EQ(Kde("ProxyType"), "0");
    EXPECT_EQ(Kde("httpProxy"), "");
    // An empty answer from kreadconfig5 could also mean an entry left behind with no value; the
    // file's text shows that the entry itself is gone.
    EXPECT_EQ(test::ReadFileBytes(home / "kioslaverc").find("httpProxy"), std::string::npos);
  }
}

TEST_F(DesktopSandbox, AKdeOnlyDesktopIsReadAndRestoredThroughKioslaverc) {
  if (!HaveKde()) GTEST_SKIP() << "kreadconfig5/kwriteconfig5 not installed";
  // A PATH that offers the KDE tools but no gsettings.
  std::filesystem::create_directories(home / "bin");
  for (const char* tool : {"kreadconfig5", "kwriteconfig5"}) {
    std::filesystem::create_symlink(std::string("/usr/bin/") + tool, home / "bin" / tool);
  }
  Tool("/usr/bin/kwriteconfig5", {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", "ProxyType", "4"});
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (home / "bin").c_str(), 1);
  SystemProxy proxy(data / "proxy_backup.json");
  // Results are collected first and checked after PATH is back: a failed ASSERT returns at once
  // and would leave the narrowed PATH to the tests that follow. Kde still works meanwhile, since
  // it runs its tool by full path.
  bool applied = proxy.Apply("127.0.0.1:10808", "localhost;<local>");
  std::string type_during = Kde("ProxyType"), http_during = Kde("httpProxy"), no_proxy = Kde("NoProxyFor");
  bool restored = proxy.Restore();
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(applied);
  EXPECT_EQ(type_during, "1");
  EXPECT_EQ(http_during, "http://127.0.0.1 10808");
  EXPECT_EQ(no_proxy, "localhost,<local>");
  EXPECT_TRUE(restored);
  EXPECT_EQ(Kde("ProxyType"), "4");  // the user's "system environment" mode, not just "off"
  EXPECT_EQ(test::ReadFileBytes(home / "kioslaverc").find("httpProxy"), std::string::npos);
  EXPECT_EQ(Gs("org.gnome.system.proxy", "mode"), "'none'");  // GNOME was never touched
}

TEST_F(DesktopSandbox, NoSettingsStoreMeansApplyFailsAndChangesNothing) {
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  SystemProxy proxy(data / "proxy_backup.json");
  bool applied = proxy.Apply("127.0.0.1:10808", "localhost");
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(applied);
  // A failed Apply must leave no backup, or a later start would find something to restore although
  // nothing was changed.
  EXPECT_FALSE(std::filesystem::exists(data / "proxy_backup.json"));
  EXPECT_EQ(Gs("org.gnome.system.proxy", "mode"), "'none'");
}

// The tunnel on a desktop that takes no system proxy (no tool at all, or gsettings without GNOME's
// proxy schema): it still runs, and says so, as an event of its own and in the log. Takes the
// fixed tunnel ports.
TEST_F(DesktopSandbox, AConnectWhoseSystemProxyCannotBeSetSaysSoAndWhereToPointPrograms) {
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  test::TempDir no_schemas;
  // A PATH with gsettings and nothing else (the KDE tools are installed here too).
  test::TempDir only_gsettings;
  std::filesystem::create_symlink("/usr/bin/gsettings", only_gsettings / "gsettings");
  struct Case {
    const char* what;
    std::string path;
    // Null leaves the schema search variables as they are.
    const char* schema_dir;
  };
  const Case cases[] = {
      {"no desktop tool on PATH", "/nonexistent", nullptr},
      {"gsettings without the proxy schema", only_gsettings.path().string(), no_schemas.path().c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    auto core = test::MakeFakeCore(dir.path(), "good");
    setenv("PATH", c.path.c_str(), 1);
    // gsettings looks for schemas in GSETTINGS_SCHEMA_DIR and below XDG_DATA_DIRS: both empty.
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    // The value is saved as a copy; afterwards the pointer serves just to tell unset from empty,
    // so that an unset variable is unset again and not set to "".
    const std::string saved_data_dirs = data_dirs ? data_dirs : "";
    if (c.schema_dir) {
      setenv("GSETTINGS_SCHEMA_DIR", c.schema_dir, 1);
      setenv("XDG_DATA_DIRS", c.schema_dir, 1);
    }
    test::CliSession cli({"connect", test::TestKey("Bare"), "--system-proxy", "--data-dir", (dir / "data").string(),
                          "--core-dir", core.parent_path().string()});
    // The three waits store their outcome instead of asserting, so the environment is put back
    // before anything can end the test.
    const bool connected = cli.WaitForLine("\"kind\":\"Connected\"", 20000);
    const bool told = cli.WaitForLine("\"kind\":\"SystemProxyNotSet\"", 3000);
    const bool logged = cli.WaitForLine("Системный прокси на этом рабочем столе настроить не удалось", 3000);
    setenv("PATH", path.c_str(), 1);
    unsetenv("GSETTINGS_SCHEMA_DIR");
    if (data_dirs) {
      setenv("XDG_DATA_DIRS", saved_data_dirs.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_DIRS");
    }
    ASSERT_TRUE(connected) << cli.Output() << test::PortTakenNote(cli.Output());
    EXPECT_TRUE(told) << cli.Output();
    EXPECT_TRUE(logged) << cli.Output();
    ASSERT_TRUE(cli.WaitForLine("Подключено: Bare (HTTP:", 2000)) << cli.Output();
    const std::string output = cli.Output();
    const std::string marker = "Подключено: Bare (HTTP:";
    const size_t at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    // The port is what stands between the marker and the next ")": from "(HTTP:10808)" it would be
    // "10808". Taking it from the output lets the checks below demand the same port in the event
    // and in the log.
    const size_t from = at + marker.size();
    const std::string port = output.substr(from, output.find(')', from) - from);
    EXPECT_TRUE(cli.HasLine("{\"kind\":\"SystemProxyNotSet\",\"attempt\":1,\"text\":\"127.0.0.1:" + port +
                            "\",\"latency_ms\":-1,\"failures\":0}"))
        << output;
    // The message is built with the address up to the colon and the port is appended, so this
    // matches only if its text ends with the address.
    EXPECT_NE(output.find(Message(TextId::ProxyNotSet, "127.0.0.1:").Ru() + port), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "proxy_backup.json"));
    cli.Stop(20000);
    EXPECT_TRUE(cli.WaitExit(1000));
    // A system proxy that could not be set does not count as a failure of the run: the exit code
    // is still 0.
    EXPECT_EQ(cli.ExitCode(), 0) << cli.Output();
  }
  EXPECT_EQ(Gs("org.gnome.system.proxy", "mode"), "'none'");
}

}  // namespace
}  // namespace velmora
