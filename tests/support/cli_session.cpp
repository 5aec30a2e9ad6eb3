// Runs velmora-cli from an argument vector and gathers what it prints.
#include "support/cli_session.h"

#include <chrono>

#include "base/system_texts.h"
#include "support/core_fixtures.h"

namespace velmora::test {

// Starts the tool as a child process and drains its output on a reader thread, which cuts the
// bytes into lines for the tests to query. The reader fills buffer_ and lines_ while the test
// thread looks at them, so both are touched only under mutex_. If the spawn fails, no thread is
// started and started_ stays false, which turns Stop, Kill and WaitExit into no-ops. Otherwise the
// process has to end before the reader is joined, and the child is closed last.
std::string CliSession::StartError() const { return ChildFailureMessage(start_error_).En(); }

CliSession::CliSession(const std::vector<std::string>& args) {
  platform::ChildSpec spec;
  spec.executable = CliExecutable();
  spec.arguments = WithRussianMessages(args);
  started_ = child_.Spawn(spec, start_error_);
  if (!started_) return;
  reader_ = std::thread([this] {
    char chunk[4096];
    for (;;) {
      long got = child_.Read(chunk, sizeof(chunk));
      if (got <= 0) break;
      // The lock is taken only after Read returns, so queries are not held up while the tool is
      // silent.
      std::lock_guard<std::mutex> lock(mutex_);
      buffer_.append(chunk, static_cast<size_t>(got));
      // A chunk can hold several lines or part of one: "ab\r\ncd" adds "ab" to lines_ and leaves
      // "cd" in buffer_ until its newline arrives. An unfinished last line shows up only in
      // Output().
      for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(line);
        buffer_.erase(0, nl + 1);
      }
    }
  });
}

CliSession::~CliSession() {
  if (started_ && child_.IsRunning()) Kill();
  Finish();
  child_.Close();
}

void CliSession::Finish() {
  // Both WaitExit and the destructor come here; once joined, the thread is no longer joinable and
  // a second call does nothing.
  if (reader_.joinable()) {
    child_.WaitExit(10000);
    reader_.join();
  }
}

bool CliSession::WaitForLine(const std::string& part, int timeout_ms) {
  return WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& l : lines_) {
          if (l.find(part) != std::string::npos) return true;
        }
        return false;
      },
      timeout_ms);
}

bool CliSession::HasLine(const std::string& exact) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& l : lines_) {
    if (l == exact) return true;
  }
  return false;
}

std::vector<std::string> CliSession::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::string CliSession::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string all;
  for (const std::string& l : lines_) all += l + "\n";
  return all + buffer_;
}

size_t CliSession::CountLines(const std::string& part) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const std::string& l : lines_) n += l.find(part) != std::string::npos;
  return n;
}

bool CliSession::WaitExit(int timeout_ms) {
  if (!started_) return true;
  bool exited = child_.WaitExit(timeout_ms);
  // Joining the reader before returning true means the lines are complete when the caller goes on
  // to check them.
  if (exited) Finish();
  return exited;
}

int CliSession::ExitCode() { return child_.ExitCode(); }

void CliSession::Stop(int grace_ms) {
  if (started_) child_.Stop(grace_ms);
}

void CliSession::Kill() {
  if (started_) child_.Terminate(9);
}

}  // namespace velmora::test
