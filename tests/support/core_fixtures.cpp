// Builds core directories from the fixture executables of this build.
#include "support/core_fixtures.h"

#include <cstdlib>

#include "core/core_process.h"
#include "platform/child_process.h"
#include "support/test_paths.h"

namespace velmora::test {
namespace {

// Lays out a core directory the way the client expects it, by copying a fixture executable to
// core/xray under the caller's directory and putting its companion files beside it. The other
// helpers run such a core to its end, locate the command line tool and prepare arguments and
// environment for child processes. Copies overwrite, so one directory can be set up again with
// another behaviour. Environment changes affect only children started after them.
std::filesystem::path PlaceCore(const std::filesystem::path& dir, const std::filesystem::path& source) {
  std::filesystem::path core_dir = dir / "core";
  std::filesystem::create_directories(core_dir);
  std::filesystem::path core = core_dir / ("xray" + platform::ExecutableSuffix());
  std::filesystem::copy_file(source, core, std::filesystem::copy_options::overwrite_existing);
  return core;
}

}  // namespace

std::filesystem::path MakeFakeCore(const std::filesystem::path& dir, const std::string& behaviour) {
  std::filesystem::path core = PlaceCore(dir, VELMORA_FAKE_CORE);
  WriteFileBytes(core.parent_path() / "fixture.txt", behaviour);
  return core;
}

bool RunCoreToItsEnd(const std::filesystem::path& core, const std::filesystem::path& config, bool config_test,
                     CoreProcess& process, std::string& output) {
  // The two modes fill output differently: the configuration test hands it to Test, while a run
  // writes to it only on failure and otherwise leaves the caller's text alone.
  if (config_test) return velmora::Test(core, config, output);
  Message error;
  const bool ended = process.Start(core, config, false, nullptr, error) &&
                     WaitUntil([&] { return !process.IsRunning(); }, 10000);
  if (!ended) output = error.En();
  return ended;
}

bool HaveV2rayCore() {
#ifdef VELMORA_V2RAY_ADAPTER
  return std::filesystem::exists("/usr/bin/v2ray");
#else
  return false;
#endif
}

std::filesystem::path MakeV2rayCore(const std::filesystem::path& dir) {
#ifdef VELMORA_V2RAY_ADAPTER
  std::filesystem::path core = PlaceCore(dir, VELMORA_V2RAY_ADAPTER);
  for (const char* name : {"geosite.dat", "geoip.dat"}) {
    std::filesystem::copy_file(std::filesystem::path(VELMORA_GEODATA_DIR) / name, core.parent_path() / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  return core;
#else
  (void)dir;
  return {};
#endif
}

std::vector<std::string> WithRussianMessages(std::vector<std::string> args) {
  for (const std::string& a : args) {
    // Only the exact argument "--lang" counts as a choice: {"--lang", "en"} is returned unchanged,
    // while {"--lang=en"} still gets the Russian pair in front.
    if (a == "--lang") return args;
  }
  args.insert(args.begin(), {"--lang", "ru"});
  return args;
}

std::filesystem::path CliExecutable() { return std::filesystem::path(VELMORA_CLI_PATH).make_preferred(); }

void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // On Windows an empty value already removes the variable, so no separate branch is needed.
  _putenv_s(name.c_str(), value.c_str());
#else
  // setenv with an empty value would leave the variable present but empty, which is not the same
  // as absent.
  if (value.empty()) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
#endif
}

void IsolateDesktopSettings(const std::filesystem::path& dir) {
#ifndef _WIN32
  SetEnv("XDG_CONFIG_HOME", dir.string());
  SetEnv("HOME", dir.string());
  SetEnv("GSETTINGS_BACKEND", "keyfile");
#else
  (void)dir;
#endif
}

}  // namespace velmora::test
