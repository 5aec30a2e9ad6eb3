// D-Bus services of the tests' own: a private dbus-daemon (no service files, so nothing starts on
// demand) and the stand-in logind on it (tests/fixtures/fake_logind.cpp), driven over sd-bus.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora::test {

// Waits up to 20 s for a file a helper writes once it is ready.
bool WaitForFile(const std::filesystem::path& file);

class PrivateBus {
 public:
  PrivateBus();
  bool Started() const { return started_; }
  const std::string& Address() const { return address_; }

 private:
  TempDir dir_;
  ToolProcess daemon_;
  bool started_ = false;
  std::string address_;
};

// A private bus standing in for the system bus of this process and its children (through
// DBUS_SYSTEM_BUS_ADDRESS, put back at the end) with the stand-in logind on it.
class TestLogind {
 public:
  TestLogind();
  ~TestLogind();
  TestLogind(const TestLogind&) = delete;
  TestLogind& operator=(const TestLogind&) = delete;
  bool Started() const { return started_; }
  // Sends logind's signal member(value): PrepareForShutdown or PrepareForSleep.
  bool Emit(const std::string& member, bool value);
  // "what:mode:who" of each inhibitor lock that is still open.
  std::vector<std::string> Inhibitors();
  // Waits up to timeout_ms until Inhibitors() equals expected.
  bool WaitForInhibitors(const std::vector<std::string>& expected, int timeout_ms);

 private:
  PrivateBus bus_;
  std::optional<ScopedEnv> system_bus_;
  TempDir dir_;
  ToolProcess logind_;
  bool started_ = false;
};

}  // namespace velmora::test
