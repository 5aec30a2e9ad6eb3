// Child processes on Linux: fork/exec of an argument vector with stdout+stderr on one pipe; a tied
// child gets its own process group, SIGKILL on the death of the forking thread, and a watchdog.
#include "platform/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <chrono>
#include <thread>

namespace velmora::platform {

struct ChildProcess::State {
  pid_t pid = 0;
  bool tied = false;
  int pipe_read = -1;
  int guard_write = -1;  // held by us; the watchdog kills the group when it reads end of stream
  pid_t watchdog = 0;
  bool exited = false;
  bool reaped = false;
  int exit_code = 1;
  std::string tie_problem;
};

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Marks every descriptor from `first` up close-on-exec (or closes them), in a forked child.
void SweepDescriptors(unsigned first, bool close_now) {
  unsigned flags = close_now ? 0u : static_cast<unsigned>(CLOSE_RANGE_CLOEXEC);
  if (::syscall(SYS_close_range, first, ~0u, flags) == 0) return;
  for (int fd = static_cast<int>(first); fd < 4096; ++fd) {
    if (close_now) {
      ::close(fd);
    } else {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
}

// In a forked child: no signal blocked, and the given ones handled by handler (SIG_DFL, SIG_IGN).
void SetSignals(void (*handler)(int), std::initializer_list<int> signals) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction action {};
  action.sa_handler = handler;
  for (int sig : signals) ::sigaction(sig, &action, nullptr);
}

void ResetSignals() { SetSignals(SIG_DFL, {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}); }
void IgnoreTerminalSignals() { SetSignals(SIG_IGN, {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}); }

void WriteErrno(int fd, int err) {
  while (::write(fd, &err, sizeof(err)) < 0 && errno == EINTR) {
  }
}

std::atomic<bool> g_fail_next_tie{false};

std::string TieFailure(const char* step, int err) { return std::string(step) + " (код " + std::to_string(err) + ")"; }

std::string SpawnError(int err) { return "Не удалось запустить xray.exe (код " + std::to_string(err) + ")"; }

}  // namespace

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}
ChildProcess::~ChildProcess() { Close(); }

bool ChildProcess::Started() const { return state_->pid != 0; }
const std::string& ChildProcess::TieProblem() const { return state_->tie_problem; }
long ChildProcess::ProcessId() const { return state_->pid; }

bool ChildProcess::Spawn(const ChildSpec& spec, std::string& error) {
  Close();
  // Without a standard input of ours (descriptor 0 closed) the child gets /dev/null, so that
  // the first file it opens does not become its standard input.
  const bool have_input = ::fcntl(0, F_GETFD) != -1;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error = "CreatePipe: " + std::to_string(errno);
    return false;
  }
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    error = "CreatePipe: " + std::to_string(errno);
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }

  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  const std::string exe = spec.executable.string();
  const std::string dir = spec.working_directory.string();
  std::vector<std::string> words;
  words.push_back(exe);
  words.insert(words.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const bool tie = spec.tie_to_owner;

  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    for (int fd : {out[0], out[1], status[0], status[1]}) ::close(fd);
    error = SpawnError(err);
    return false;
  }
  if (pid == 0) {
    if (tie) {
      ::setpgid(0, 0);
      // The kernel sends this when the thread that forked us ends; the watchdog covers the rest.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
    }
    ResetSignals();
    if (!have_input) {
      int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (null_fd > 0) ::dup3(null_fd, 0, 0);
      if (null_fd == 0) ::fcntl(0, F_SETFD, 0);
    }
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      WriteErrno(status[1], errno);
      ::_exit(127);
    }
    if (spec.high_priority) ::setpriority(PRIO_PROCESS, 0, -10);  // permitted only with privilege
    SweepDescriptors(3, false);
    ::execv(exe.c_str(), argv.data());
    WriteErrno(status[1], errno);
    ::_exit(127);
  }
  if (tie) ::setpgid(pid, pid);  // also in the parent, so the group exists before we signal it
  ::close(out[1]);
  ::close(status[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(status[0], &child_errno, sizeof(child_errno));
  } while (got < 0 && errno == EINTR);
  ::close(status[0]);
  if (got == static_cast<ssize_t>(sizeof(child_errno))) {
    ::close(out[0]);
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    error = SpawnError(child_errno);
    return false;
  }

  State& s = *state_;
  s = State{};
  s.pid = pid;
  s.pipe_read = out[0];
  s.tied = tie;
  if (tie && g_fail_next_tie.exchange(false)) {
    s.tie_problem = TieFailure("watchdog fork", EAGAIN);
  } else if (tie) {
    // Without the watchdog the group still dies with the forking thread (the parent-death
    // signal), but not when the owner ends some other way: said, not hidden.
    int guard[2];
    if (::pipe2(guard, O_CLOEXEC) != 0) {
      s.tie_problem = TieFailure("watchdog pipe", errno);
    } else {
      pid_t dog = ::fork();
      if (dog == 0) {
        IgnoreTerminalSignals();
        if (guard[0] != 3) ::dup2(guard[0], 3);
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
          ::dup2(null_fd, 0);
          ::dup2(null_fd, 1);
          ::dup2(null_fd, 2);
        }
        SweepDescriptors(4, true);
        char byte;
        for (;;) {
          ssize_t r = ::read(3, &byte, 1);
          if (r == 0 || (r < 0 && errno != EINTR)) break;
        }
        ::kill(-pid, SIGKILL);
        ::_exit(0);
      }
      const int fork_errno = errno;
      ::close(guard[0]);
      if (dog > 0) {
        s.watchdog = dog;
        s.guard_write = guard[1];
      } else {
        ::close(guard[1]);
        s.tie_problem = TieFailure("watchdog fork", fork_errno);
      }
    }
  }
  return true;
}

long ChildProcess::Read(char* buffer, size_t size) {
  int fd = state_->pipe_read;
  if (fd < 0) return -1;
  for (;;) {
    ssize_t r = ::read(fd, buffer, size);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR) return -1;
  }
}

bool ChildProcess::IsRunning() {
  State& s = *state_;
  if (s.pid == 0 || s.exited) return false;
  siginfo_t info{};
  // WNOWAIT leaves the zombie in place, so the pid (and the group id) stays ours until Close.
  if (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    s.exited = true;
    return false;
  }
  if (info.si_pid != s.pid) return true;
  s.exited = true;
  s.exit_code = info.si_code == CLD_EXITED ? info.si_status : 1;
  return false;
}

bool ChildProcess::WaitExit(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!IsRunning()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildProcess::Terminate(unsigned) {
  State& s = *state_;
  if (s.pid == 0) return;
  ::kill(s.tied ? -s.pid : s.pid, SIGKILL);
}

void ChildProcess::Stop(int grace_ms) {
  State& s = *state_;
  if (s.pid == 0) return;
  const pid_t target = s.tied ? -s.pid : s.pid;
  if (IsRunning()) {
    ::kill(target, SIGTERM);
    WaitExit(grace_ms);
  }
  // The leader may be gone while processes it started still hold the group.
  if (s.tied || IsRunning()) ::kill(target, SIGKILL);
  WaitExit(grace_ms);
}

void ChildProcess::ReleaseTie() {
  State& s = *state_;
  if (s.pid != 0 && s.tied) ::kill(-s.pid, SIGKILL);
  CloseFd(s.guard_write);
  if (s.watchdog > 0) {
    int ignored = 0;
    while (::waitpid(s.watchdog, &ignored, 0) < 0 && errno == EINTR) {
    }
    s.watchdog = 0;
  }
  s.tied = false;
}

int ChildProcess::ExitCode() {
  IsRunning();
  return state_->exit_code;
}

void ChildProcess::Close() {
  State& s = *state_;
  ReleaseTie();
  CloseFd(s.pipe_read);
  if (s.pid != 0 && !s.reaped) {
    if (IsRunning()) ::kill(s.pid, SIGKILL);
    int status = 0;
    while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  s = State{};
}

void FailNextTieForTesting() { g_fail_next_tie.store(true); }

std::string ExecutableSuffix() { return ""; }

long CurrentProcessId() { return static_cast<long>(::getpid()); }

bool ProcessAlive(long pid) {
  if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return false;
  // /proc/PID/stat: "pid (name) S ..."; the state letter follows the last ')'.
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char buffer[512] = {};
  size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, f);
  std::fclose(f);
  std::string stat(buffer, got);
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace velmora::platform
