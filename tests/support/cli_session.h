// velmora-cli running as a separate process in a test: its merged output collected line by line,
// waited for, stopped gracefully or killed outright.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace velmora::test {

class CliSession {
 public:
  explicit CliSession(const std::vector<std::string>& args);
  ~CliSession();  // kills the process if it still runs
  CliSession(const CliSession&) = delete;
  CliSession& operator=(const CliSession&) = delete;

  bool Started() const { return started_; }
  // Why the process did not start (the failed step and the system's code), when it did not.
  std::string StartError() const;
  // Waits up to timeout_ms for a line containing `part`.
  bool WaitForLine(const std::string& part, int timeout_ms);
  bool HasLine(const std::string& exact);
  std::vector<std::string> Lines();
  std::string Output();
  size_t CountLines(const std::string& part);

  bool WaitExit(int timeout_ms);
  int ExitCode();
  // Linux: SIGTERM, then up to grace_ms before SIGKILL. Windows: TerminateProcess.
  void Stop(int grace_ms);
  // The harshest end: SIGKILL / TerminateProcess, nothing runs in the client afterwards.
  void Kill();
  long Pid() const { return child_.ProcessId(); }

 private:
  void Finish();

  platform::ChildProcess child_;
  platform::ChildFailure start_error_;
  bool started_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::string buffer_;
  std::vector<std::string> lines_;
};

}  // namespace velmora::test
