// The documents velmora-cli writes are accepted by a real proxy core: Debian's v2ray runs its
// configuration test on them, with geodata holding every category our routing rules name.
#include <gtest/gtest.h>

#include <fcntl.h>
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

#include "base/text.h"
#include "support/test_paths.h"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Runs a program from an argument vector with extra environment entries; killed after 30 s.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
               const fs::path& output_file) {
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env, args;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_copy(argv);
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun run;
  if (rc != 0) {
    run.output = "spawn failed: " + std::to_string(rc);
    return run;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.output = "timed out\n";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = test::ReadFileBytes(output_file);
  return run;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  for (const std::string& dir : Split(path ? path : "", ':')) {
    if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

class CoreAcceptsConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("v2ray")) GTEST_SKIP() << "v2ray is not installed";
    const fs::path script = test::SourceDir() / "tests" / "fixtures" / "make_geodata.py";
    const ProgramRun made = RunProgram({"python3", script.string(), dir_.path().string()}, {}, dir_ / "geodata.log");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    ASSERT_TRUE(fs::exists(dir_ / "geosite.dat") && fs::exists(dir_ / "geoip.dat"));
  }

  // Writes what velmora-cli prints for the arguments, then has the core test it.
  void ExpectCoreAccepts(const std::string& cli_args, const std::string& label) {
    const auto cli = test::RunCli(cli_args);
    ASSERT_EQ(cli.exit_code, 0) << label << ": " << cli.err << cli.out;
    const fs::path config = dir_ / "config.json";
    test::WriteFileBytes(config, cli.out);
    const ProgramRun core = RunProgram({"v2ray", "-test", "-config", config.string()},
                                {"V2RAY_LOCATION_ASSET=" + dir_.path().string()}, dir_ / "core.log");
    EXPECT_EQ(core.exit_code, 0) << label << "\n" << core.output << "\n" << cli.out;
    EXPECT_NE(core.output.find("Configuration OK"), std::string::npos) << label << "\n" << core.output;
  }

  std::string SettingsFile(const std::string& json) {
    const fs::path file = dir_ / ("settings" + std::to_string(files_++) + ".json");
    test::WriteFileBytes(file, json);
    return file.string();
  }

  test::TempDir dir_;
  int files_ = 0;
};

std::string Quoted(const std::string& word) { return "\"" + word + "\""; }

const std::string kVlessTlsWs =
    "vless://11111111-2222-3333-4444-555555555555@vpn.example.com:443?security=tls&type=ws&path=/ws"
    "&host=cdn.example.com&sni=vpn.example.com#Berlin";

TEST_F(CoreAcceptsConfig, DefaultSettingsVlessTlsWs) {
  ExpectCoreAccepts("config " + Quoted(kVlessTlsWs), "initial settings");
}

TEST_F(CoreAcceptsConfig, OtherSettingsAndSchemes) {
  const std::string vmess =
      "vmess://" + Base64Encode(R"({"v":"2","ps":"vm","add":"m.example.com","port":"8443",)"
                                R"("id":"11111111-2222-3333-4444-555555555555","aid":"0","net":"ws","path":"/v","tls":"tls"})");
  const std::string ss = "ss://" + Base64Encode("aes-256-gcm:secret") + "@1.2.3.4:8388#ss";
  struct Case { std::string key, settings; };
  const Case cases[] = {
      {kVlessTlsWs, R"({"route":"only_blocked","ip_prefer":"auto","mux":true})"},
      {kVlessTlsWs, R"({"route":"global","adblock":false,"dns":"","ip_prefer":"ipv6"})"},
      {kVlessTlsWs, R"({"fragment":true,"allow_lan":true,"insecure":true})"},
      {"trojan://secret@t.example.com:443?type=tcp&headerType=http&host=a.example.com#T", "{}"},
      {vmess, R"({"route":"bypass"})"},
      {ss, R"({"fragment":true})"},
  };
  for (const Case& c : cases) {
    ExpectCoreAccepts("config " + Quoted(c.key) + " --settings " + SettingsFile(c.settings), c.key + " " + c.settings);
  }
  ExpectCoreAccepts("probe-config " + Quoted(kVlessTlsWs) + " 21080", "probe vless");
  ExpectCoreAccepts("probe-config " + Quoted(ss) + " 21081", "probe ss");
}

}  // namespace
}  // namespace velmora
