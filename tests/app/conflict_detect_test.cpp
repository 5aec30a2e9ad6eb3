// Conflict test: the table's spelling of a matched client, processes before the system proxy.
#include "app/conflict_detect.h"

#include <gtest/gtest.h>

#include "platform/process_list.h"

namespace velmora {
namespace {

TEST(MatchConflictingProcess, CaseInsensitiveAndReportsTheTableSpelling) {
  const std::vector<std::string> table = {"Happ.exe", "WireGuard.exe", "Clash Verge.exe"};
  struct Case {
    std::vector<std::string> running;
    const char* expected;
  };
  const Case cases[] = {
      {{"explorer.exe", "WIREGUARD.EXE"}, "WireGuard.exe"},
      {{"clash verge.exe"}, "Clash Verge.exe"},
      {{"happ.exe.bak", "wireguard"}, ""},
      {{"wireguard.exe", "happ.exe"}, "WireGuard.exe"},  // first running process wins
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchConflictingProcess(c.running, table), c.expected);
}

TEST(DetectConflictingVpn, ProcessesFirstThenSystemProxy) {
  ConflictSources sources;
  std::vector<std::string> running = {"bash"};
  sources.running_processes = [&running] { return running; };
  sources.client_names = [] { return std::vector<std::string>{"sing-box"}; };
  Message proxy;
  sources.foreign_system_proxy = [&proxy] { return proxy; };
  EXPECT_EQ(DetectConflictingVpn(sources), Message());
  proxy = Message(TextId::ForeignSystemProxy, "Windows");
  EXPECT_EQ(DetectConflictingVpn(sources).Ru(), Message(TextId::ForeignSystemProxy, "Windows").Ru());
  EXPECT_EQ(DetectConflictingVpn(sources).En(), "Windows system proxy");
  running.push_back("SING-BOX");
  EXPECT_EQ(DetectConflictingVpn(sources), Message("sing-box"));
}

TEST(RunningProcessNames, SeesThisProcess) {
  // The test executable itself is running under its own name (test_app or test_app.exe).
  bool found = false;
  for (const std::string& name : platform::RunningProcessNames()) {
    found = found || name.rfind("test_app", 0) == 0;
  }
  EXPECT_TRUE(found);
}

TEST(ConflictingVpnClientNames, WindowsNamesAreTheThirteenExecutablesInOrder) {
  EXPECT_EQ(ConflictingVpnClientNames(platform::ProcessNameForm::WindowsExecutable),
            (std::vector<std::string>{"Happ.exe", "v2rayN.exe", "nekoray.exe", "nekobox.exe", "Hiddify.exe",
                                      "AmneziaVPN.exe", "Clash Verge.exe", "clash-verge.exe", "sing-box.exe",
                                      "WireGuard.exe", "Outline.exe", "ProtonVPN.exe", "Windscribe.exe"}));
}

TEST(ConflictingVpnClientNames, EachNameFormIsFoundOnItsOwnSystemOnly) {
  using platform::ProcessNameForm;
  struct Case {
    ProcessNameForm form;
    std::string running;   // as the system lists the process
    std::string reported;  // empty: no conflict
  };
  const std::vector<Case> cases = {
      // Windows: executable file names, any case.
      {ProcessNameForm::WindowsExecutable, "HIDDIFY.EXE", "Hiddify.exe"},
      {ProcessNameForm::WindowsExecutable, "clash verge.exe", "Clash Verge.exe"},
      {ProcessNameForm::WindowsExecutable, "wireguard.exe", "WireGuard.exe"},
      {ProcessNameForm::WindowsExecutable, "sing-box", ""},  // a Linux program name is not one
      // Linux: the clients of the Windows list under their Linux program names.
      {ProcessNameForm::LinuxProgram, "happ", "Happ"},
      {ProcessNameForm::LinuxProgram, "v2rayn", "v2rayN"},
      {ProcessNameForm::LinuxProgram, "nekoray", "nekoray"},
      {ProcessNameForm::LinuxProgram, "nekobox", "nekobox"},
      {ProcessNameForm::LinuxProgram, "hiddify", "hiddify"},
      {ProcessNameForm::LinuxProgram, "AmneziaVPN", "AmneziaVPN"},
      {ProcessNameForm::LinuxProgram, "clash-verge", "clash-verge"},
      {ProcessNameForm::LinuxProgram, "sing-box", "sing-box"},
      {ProcessNameForm::LinuxProgram, "outline-client", "outline-client"},
      {ProcessNameForm::LinuxProgram, "protonvpn-app", "protonvpn-app"},
      {ProcessNameForm::LinuxProgram, "protonvpn", "protonvpn"},
      {ProcessNameForm::LinuxProgram, "windscribe", "Windscribe"},
      // ... and the Linux-only ones.
      {ProcessNameForm::LinuxProgram, "Throne", "Throne"},
      {ProcessNameForm::LinuxProgram, "v2raya", "v2raya"},
      // Windows file names never run on Linux; WireGuard has no process there.
      {ProcessNameForm::LinuxProgram, "nekoray.exe", ""},
      {ProcessNameForm::LinuxProgram, "wireguard", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchConflictingProcess({"init", c.running}, ConflictingVpnClientNames(c.form)), c.reported)
        << c.running;
  }
}

TEST(ConflictingVpnClientNames, LinuxNamesFitTheKernelsCommandName) {
  // Processes of other users are seen by /proc/PID/comm alone, which keeps 15 bytes.
  for (const std::string& name : ConflictingVpnClientNames(platform::ProcessNameForm::LinuxProgram)) {
    EXPECT_LE(name.size(), 15u) << name;
  }
}

}  // namespace
}  // namespace velmora
