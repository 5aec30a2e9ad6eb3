// A hidden child process whose standard output and standard error share one pipe, started from
// an explicit executable (never through a shell) and, when asked, tied to its owner's life.
#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::platform {

struct ChildSpec {
  std::filesystem::path executable;
  // The words after the program name; the Linux side passes them as the argument vector.
  std::vector<std::string> arguments;
  // The whole command line as Windows receives it (CreateProcessW's writable copy). When empty,
  // the Windows side quotes the executable and joins the arguments with single spaces.
  std::wstring command_line;
  std::filesystem::path working_directory;
  bool high_priority = false;
  // Kill the child and everything it starts when the child ends (by itself too), or when the owner
  // stops it, closes it, or dies: a job object with kill-on-close on Windows; on Linux the child
  // runs under velmora-child-guard, the subreaper of everything the child starts, in a process
  // group of its own with a parent-death signal and a watchdog process that notices the owner's
  // end through a pipe.
  bool tie_to_owner = false;
};

// A system call that failed while starting a child or tying it to its owner, for the layer that
// tells the user (base/system_texts.h words it): the call ("CreatePipe", "watchdog fork",
// "AssignProcessToJobObject"; empty for the start of the executable itself) and the system's
// error number (2 for a missing file on both systems).
struct ChildFailure {
  bool failed = false;
  std::string step;
  long code = 0;

  static ChildFailure Step(std::string name, long code) { return {true, std::move(name), code}; }
  static ChildFailure Start(long code) { return {true, {}, code}; }
};

// One child. Spawn, IsRunning, Terminate, WaitExit, ReleaseTie and Close are called from the
// owner's thread; Read may run on one other thread at the same time (the line reader).
class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();  // Close()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True when the process runs. On failure error says which call failed with the system's
  // error number: the start of the executable (2 for a missing file), or "CreatePipe".
  // The child gets the pipe as standard output and error and nothing else of ours: on Windows
  // exactly the pipe and its standard input are inherited (our own standard input, or NUL in a
  // process without one); on Linux every other descriptor is closed on exec.
  bool Spawn(const ChildSpec& spec, ChildFailure& error);
  bool Started() const;
  // Not failed when the child was tied to its owner as asked (or no tie was asked); otherwise
  // the step that failed with the system's code, e.g. AssignProcessToJobObject and 5. The
  // child then runs anyway, but would outlive an owner that crashes.
  const ChildFailure& TieProblem() const;

  // Blocking read of the output pipe: bytes read, 0 at end of stream (or once CancelRead was
  // called), -1 on error.
  long Read(char* buffer, size_t size);
  // From the owner's thread: a Read blocked now returns 0 at once, and so does every later one.
  // For a pipe whose write end a process that left the child's group (or job) still holds.
  void CancelRead();

  // True while the process has not exited (a zero-time wait times out). Once a tied child is seen
  // to have exited, what it left behind is ended (on Linux its guard has done so already).
  bool IsRunning();
  // Waits up to timeout_ms for the process to exit; true when it has (and, tied, as above).
  bool WaitExit(int timeout_ms);
  // Windows: TerminateProcess(exit_code). Linux: SIGKILL to the process (and its group when tied).
  void Terminate(unsigned exit_code);
  // Linux: SIGTERM to the group (a guard passes it on), up to grace_ms for the process to exit,
  // then SIGKILL; a tied child's descendants that left its group (their own session or group) die
  // with it. Windows: TerminateProcess(0) and a wait of up to grace_ms.
  void Stop(int grace_ms);
  // Ends the tie: closes the job (killing what is left in it) / kills the group and ends the
  // watchdog. The pipe then reaches end of stream once every holder of its write end is gone.
  void ReleaseTie();
  // The exit code once the process has exited (1 when it cannot be learned; a signal counts as 1).
  int ExitCode();
  // Releases everything: ReleaseTie, then closes the pipe and the process (reaping it).
  // Must not run while another thread is inside Read.
  void Close();

  // The operating system's process id of the program (0 when none), not of a guard that runs it;
  // for tests and diagnostics.
  long ProcessId() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Tests only: while on, every tie of a child fails at its first step, as if the system had
// refused it, so that the report of a lost tie can be seen.
void FailTiesForTesting(bool fail);

// Linux: the folder holding velmora-child-guard when it is not the one of the running
// executable (tests run from a folder of their own). Nothing on Windows.
void SetChildGuardDirectory(const std::filesystem::path& directory);

// "" on Linux, ".exe" on Windows: what an executable's file name ends with.
std::string ExecutableSuffix();
long CurrentProcessId();
// True while a process with this id exists and has not exited (a zombie counts as gone).
bool ProcessAlive(long pid);

}  // namespace velmora::platform
