// Core directories for tests: a scripted stand-in core (both systems) or, on Linux, the adapter
// onto Debian's v2ray, copied to <dir>/core/xray[.exe] the way the client finds its core.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace velmora {
class CoreProcess;
}

namespace velmora::test {

// Copies the stand-in core to dir/core/xray(.exe) with fixture.txt holding `behaviour` (see
// tests/fixtures/fake_core.cpp); returns the core's path.
std::filesystem::path MakeFakeCore(const std::filesystem::path& dir, const std::string& behaviour);
// Linux: copies the v2ray adapter (with the test geodata) to dir/core/xray; empty where there is none (Windows).
std::filesystem::path MakeV2rayCore(const std::filesystem::path& dir);
bool HaveV2rayCore();

// Lets the core run to its own end, never stopping it: its configuration test of config (true
// when that passed), or a run that process starts (true once it has exited by itself, within
// 10 s). output: the test's output, or why the run could not start.
bool RunCoreToItsEnd(const std::filesystem::path& core, const std::filesystem::path& config, bool config_test,
                     CoreProcess& process, std::string& output);

// The velmora-cli executable of this build.
std::filesystem::path CliExecutable();
// velmora-cli's arguments with "--lang ru" in front unless they choose a language: the tests
// read the tool's Russian messages.
std::vector<std::string> WithRussianMessages(std::vector<std::string> args);

// Sets (or, with an empty value, removes) an environment variable of this process; children
// started afterwards inherit it.
void SetEnv(const std::string& name, const std::string& value);

// Points the desktop proxy settings of this process and its children into dir (Linux: private
// XDG_CONFIG_HOME and HOME, gsettings keyfile backend). Windows tests run in a private Wine
// prefix already, so there it changes nothing.
void IsolateDesktopSettings(const std::filesystem::path& dir);

// Polls `condition` every 10 ms for at most timeout_ms; true once it held.
template <typename F>
bool WaitUntil(F condition, int timeout_ms);

}  // namespace velmora::test

#include <chrono>
#include <thread>

template <typename F>
bool velmora::test::WaitUntil(F condition, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
