// The external core as a child process: its command lines, the run-mode process with a line
// reader feeding a callback, and the one-shot configuration test with its time-out.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/system_texts.h"
#include "base/texts.h"
#include "keys/core_diagnostics.h"
#include "platform/child_process.h"

namespace velmora {

// Called on the reader thread with one output line, bytes exactly as the core printed them.
using CoreLineCallback = std::function<void(const std::string&)>;

// "\"CORE\" run [-test ]-c \"CONFIG\"": the command line Windows receives.
std::wstring BuildCoreCommandLine(const std::wstring& core_path, const std::wstring& config_path, bool test);
// The same words as an argument vector after the program name: run [-test] -c CONFIG.
std::vector<std::string> CoreArguments(const std::filesystem::path& config_path, bool test);

// Cuts a byte stream into lines: each line feed ends a line, trailing carriage returns and
// spaces are stripped, empty lines are dropped, and a last unterminated piece is passed on
// unchanged at the end of the stream. A piece that grows past kMaxCoreLineBytes without a line
// feed is passed on as a line of its own there, so a core that never ends its line cannot fill
// memory.
inline constexpr size_t kMaxCoreLineBytes = 64 * 1024;
class CoreLineSplitter {
 public:
  void Feed(std::string_view chunk, const CoreLineCallback& callback);
  void Finish(const CoreLineCallback& callback);

 private:
  std::string pending_;
};

class CoreProcess {
 public:
  CoreProcess() = default;
  ~CoreProcess() { Stop(); }
  CoreProcess(const CoreProcess&) = delete;
  CoreProcess& operator=(const CoreProcess&) = delete;

  // Stops any core this object runs, then starts `core_path run -c config_path` in the core's
  // directory, tied to this object, and reads its output on a thread of its own.
  bool Start(const std::filesystem::path& core_path, const std::filesystem::path& config_path, bool high_priority,
             CoreLineCallback on_line, Message& error);
  // Terminates the core (3000 ms grace), ends everything it started, joins the reader.
  void Stop();
  bool IsRunning();
  long ProcessId() const { return child_.ProcessId(); }
  // Empty while the running core is tied to this object; otherwise why it is not (the step
  // that failed and the system's code): such a core outlives a client that crashes.
  Message TieProblem() const { return ChildFailureMessage(child_.TieProblem()); }

 private:
  platform::ChildProcess child_;
  std::thread reader_;
  std::atomic<bool> reader_done_{false};
};

inline constexpr int kCoreTestTimeoutMs = 8000;
inline constexpr int kCoreStopGraceMs = 3000;
// Once the core and everything it started are dead, how long its output may still take to reach
// its end: a process that escaped them can hold the pipe open, and the read is then cancelled.
inline constexpr int kCoreOutputDrainMs = 500;
// Appended to a configuration test's output when the test ran out of time: kCoreTestTimeoutLine
// on a line of its own.
inline const std::string kCoreTestTimeoutMarker = std::string("\n") + kCoreTestTimeoutLine;

// How a configuration test ended: only Refused means the core read the file and rejected it.
enum class CoreTestOutcome { Passed, Refused, TimedOut, NotStarted };

// Runs `core_path run -test -c config_path` and collects its whole output. True exactly when the
// core exited with code 0 within 8 seconds; a hung test is killed and the marker appended. A core
// that does not start (NotStarted) leaves why in start_failure and output empty.
bool Test(const std::filesystem::path& core_path, const std::filesystem::path& config_path, std::string& output,
          CoreTestOutcome* outcome = nullptr, Message* start_failure = nullptr);
// The same with its own bound, and a stop that kills the core at once (TimedOut, no marker).
bool Test(const std::filesystem::path& core_path, const std::filesystem::path& config_path, std::string& output,
          CoreTestOutcome* outcome, int timeout_ms, std::stop_token stop, Message* start_failure = nullptr);

// Why a failed configuration test failed, to tell the user: the start failure of a core that did
// not start, else what the core printed (ExplainCoreError).
Message ExplainTestFailure(const std::string& output, CoreTestOutcome outcome, const Message& start_failure);

// Runs `core_path version` (same bound) and collects what it prints. True when it exited with 0.
bool ReadCoreVersionOutput(const std::filesystem::path& core_path, std::string& output);

}  // namespace velmora
