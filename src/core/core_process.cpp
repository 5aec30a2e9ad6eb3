// The core process runner: command lines, line splitting, run mode with its reader thread, and
// the configuration test with its 8-second limit.
#include "core/core_process.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace velmora {
namespace {

// The same command is described twice, as an argument list and as one quoted line, so
// CoreArguments and BuildCoreCommandLine must change together.
platform::ChildSpec CoreSpec(const std::filesystem::path& core, const std::filesystem::path& config, bool test) {
  platform::ChildSpec spec;
  spec.executable = core;
  spec.arguments = CoreArguments(config, test);
  spec.command_line = BuildCoreCommandLine(core.wstring(), config.wstring(), test);
  spec.working_directory = core.parent_path();
  return spec;
}

// Joins the thread reading child's output once child is dead: at the end of the stream, or
// after kCoreOutputDrainMs with the read cancelled, so a stop never waits on whatever else holds
// the pipe.
void JoinReader(platform::ChildProcess& child, std::thread& reader, const std::atomic<bool>& done) {
  if (!reader.joinable()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCoreOutputDrainMs);
  // A thread join has no time limit of its own, so the flag the reader sets last is polled
  // instead.
  while (!done.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The cancel is meant to release a reader still blocked in Read; without it the join below could
  // wait for as long as another process keeps the pipe open.
  if (!done.load()) child.CancelRead();
  reader.join();
}

}  // namespace

// Both paths are quoted so that spaces in them do not split an argument; a test gives "<core>" run
// -test -c "<config>".
std::wstring BuildCoreCommandLine(const std::wstring& core_path, const std::wstring& config_path, bool test) {
  std::wstring line = L"\"" + core_path + L"\" run ";
  if (test) line += L"-test ";
  line += L"-c \"" + config_path + L"\"";
  return line;
}

// Holds neither the executable nor quotes, since each element is already one argument.
std::vector<std::string> CoreArguments(const std::filesystem::path& config_path, bool test) {
  std::vector<std::string> args{"run"};
  if (test) args.push_back("-test");
  args.push_back("-c");
  args.push_back(config_path.string());
  return args;
}

// Reads may cut a line anywhere, so the unfinished tail waits in pending_ for the next chunk.
// Feeding "ab\r\ncd" and then "e\n" delivers "ab" and then "cde".
void CoreLineSplitter::Feed(std::string_view chunk, const CoreLineCallback& callback) {
  pending_.append(chunk);
  size_t start = 0;
  for (size_t nl = pending_.find('\n', start); nl != std::string::npos; nl = pending_.find('\n', start)) {
    size_t end = nl;
    while (end > start && (pending_[end - 1] == '\r' || pending_[end - 1] == ' ')) --end;
    // Lines left empty after trimming are dropped.
    if (end > start && callback) callback(pending_.substr(start, end - start));
    start = nl + 1;
  }
  pending_.erase(0, start);
  // What remains has no newline yet. Passing it on in pieces of the maximum size keeps a core that
  // never ends its line from growing the buffer without bound.
  while (pending_.size() > kMaxCoreLineBytes) {
    if (callback) callback(pending_.substr(0, kMaxCoreLineBytes));
    pending_.erase(0, kMaxCoreLineBytes);
  }
}

// Delivers a last line that ended without a newline. It must come after the final Feed, and it
// leaves the splitter empty.
void CoreLineSplitter::Finish(const CoreLineCallback& callback) {
  if (!pending_.empty() && callback) callback(pending_);
  pending_.clear();
}

bool CoreProcess::Start(const std::filesystem::path& core_path, const std::filesystem::path& config_path,
                        bool high_priority, CoreLineCallback on_line, Message& error) {
  // A previous run has to be over first: assigning to reader_ while it still owns a thread would
  // terminate the program.
  Stop();
  platform::ChildSpec spec = CoreSpec(core_path, config_path, false);
  spec.high_priority = high_priority;
  spec.tie_to_owner = true;
  platform::ChildFailure failure;
  if (!child_.Spawn(spec, failure)) {
    error = ChildFailureMessage(failure);
    return false;
  }
  // Reset before the thread starts. A value left true by the last run would make JoinReader skip
  // the cancel and wait in join without a limit.
  reader_done_.store(false);
  // The callback runs on this thread, not the caller's, so it must not call Stop, which joins this
  // very thread.
  reader_ = std::thread([this, callback = std::move(on_line)] {
    CoreLineSplitter splitter;
    std::array<char, 4096> buffer;
    for (;;) {
      long got = child_.Read(buffer.data(), buffer.size());
      if (got <= 0) break;
      splitter.Feed(std::string_view(buffer.data(), static_cast<size_t>(got)), callback);
    }
    splitter.Finish(callback);
    reader_done_.store(true);
  });
  return true;
}

// The order matters: the child is ended first so that its output can finish, the reader is joined
// while child_ is still open for it, and only then is the child closed. Calling it with nothing
// started does nothing.
void CoreProcess::Stop() {
  if (!child_.Started()) return;
  child_.Stop(kCoreStopGraceMs);
  child_.ReleaseTie();
  JoinReader(child_, reader_, reader_done_);
  child_.Close();
}

bool CoreProcess::IsRunning() { return child_.Started() && child_.IsRunning(); }

bool Test(const std::filesystem::path& core_path, const std::filesystem::path& config_path, std::string& output,
          CoreTestOutcome* outcome, Message* start_failure) {
  // An empty stop token never reports a stop, so only the time limit can cut this test short.
  return Test(core_path, config_path, output, outcome, kCoreTestTimeoutMs, {}, start_failure);
}

namespace {

// Runs the described child to its end (or its bound) and collects its whole output.
bool RunCollecting(platform::ChildSpec spec, std::string& output, CoreTestOutcome* outcome, int timeout_ms,
                   std::stop_token stop, Message* start_failure) {
  output.clear();
  // Tied like a running core: whatever the core starts ends with it, and nothing outlives us.
  spec.tie_to_owner = true;
  platform::ChildProcess child;
  platform::ChildFailure error;
  if (!child.Spawn(spec, error)) {
    if (start_failure) *start_failure = ChildFailureMessage(error);
    if (outcome) *outcome = CoreTestOutcome::NotStarted;
    return false;
  }
  std::string collected;
  std::atomic<bool> collected_all{false};
  // Output is drained while the loop below waits; otherwise a child that fills the pipe would
  // block on writing and never exit. The collected text belongs to this thread until JoinReader
  // returns.
  std::thread collector([&child, &collected, &collected_all] {
    std::array<char, 4096> buffer;
    for (;;) {
      long got = child.Read(buffer.data(), buffer.size());
      if (got <= 0) break;
      collected.append(buffer.data(), static_cast<size_t>(got));
    }
    collected_all.store(true);
  });
  // Waited in short steps so that a stop ends the test as soon as it comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool exited = false;
  bool stopped = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    if (stop.stop_requested()) {
      stopped = true;
      break;
    }
    // Waits at most 100 ms at a time, so a stop is noticed within about that long; with 30 ms
    // left, the wait is 30 ms and the deadline still holds.
    if (child.WaitExit(static_cast<int>(std::min<long long>(left, 100)))) {
      exited = true;
      break;
    }
  }
  // This also covers a requested stop: both paths end the child by force, and only the stopped
  // flag tells them apart.
  const bool timed_out = !exited;
  if (timed_out) {
    child.Terminate(1);
    child.WaitExit(kCoreStopGraceMs);
  }
  JoinReader(child, collector, collected_all);
  output = std::move(collected);
  // The marker goes in only for a real timeout, and after the join, so it follows everything the
  // child printed.
  if (timed_out && !stopped) output += kCoreTestTimeoutMarker;
  // A child ended by force counts as failed with code 1, whatever its own exit code. A stopped
  // test is therefore reported as TimedOut too, just without the marker.
  int code = timed_out ? 1 : child.ExitCode();
  child.Close();
  if (outcome) {
    *outcome = timed_out ? CoreTestOutcome::TimedOut : code == 0 ? CoreTestOutcome::Passed : CoreTestOutcome::Refused;
  }
  return code == 0;
}

}  // namespace

bool Test(const std::filesystem::path& core_path, const std::filesystem::path& config_path, std::string& output,
          CoreTestOutcome* outcome, int timeout_ms, std::stop_token stop, Message* start_failure) {
  return RunCollecting(CoreSpec(core_path, config_path, true), output, outcome, timeout_ms, std::move(stop),
                       start_failure);
}

Message ExplainTestFailure(const std::string& output, CoreTestOutcome outcome, const Message& start_failure) {
  // A core that never started printed nothing to explain, so the start failure is the reason; the
  // other outcomes are explained from the output.
  return outcome == CoreTestOutcome::NotStarted ? start_failure : ExplainCoreError(output);
}

bool ReadCoreVersionOutput(const std::filesystem::path& core_path, std::string& output) {
  platform::ChildSpec spec;
  spec.executable = core_path;
  spec.arguments = {"version"};
  spec.command_line = L"\"" + core_path.wstring() + L"\" version";
  spec.working_directory = core_path.parent_path();
  // Runs under the same time limit as a test. The output is filled in even when the result is
  // false, except when the core could not be started, which leaves it empty.
  return RunCollecting(spec, output, nullptr, kCoreTestTimeoutMs, {}, nullptr);
}

}  // namespace velmora
