// Child processes on Linux: vfork/exec of an argument vector with stdout+stderr on one pipe. A tied
// child runs under velmora-child-guard (guard/child_guard.cpp), which is the subreaper of what the
// child starts and ends all of it when the child ends; the guard gets its own process group, a
// parent-death signal from the starting thread, and a watchdog. Without the guard program a tied
// child gets the group, the signal and the watchdog itself.
#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace velmora::platform {

struct ChildProcess::State {
  pid_t pid = 0;  // the process we started: the guard when guarded
  pid_t program = 0;  // the program itself (the guard's child when guarded)
  bool tied = false;
  bool guarded = false;
  int pipe_read = -1;
  // A pipe of our own that CancelRead writes to: Read waits on both.
  int wake_read = -1;
  int wake_write = -1;
  bool watched = false;  // the watchdog holds the child's group
  bool exited = false;
  bool reaped = false;
  int exit_code = 1;
  ChildFailure tie_problem;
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

void IgnoreTerminalSignals() { SetSignals(SIG_IGN, {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}); }

void WriteErrno(int fd, int err) {
  while (::write(fd, &err, sizeof(err)) < 0 && errno == EINTR) {
  }
}

// What the child does between its start and exec, prepared beforehand: plain values and
// pointers into the parent's memory, which the child shares until exec.
struct ExecPlan {
  const char* exe;
  char* const* argv;
  const char* dir;  // empty: stay in our working directory
  bool tie;
  int death_signal;
  bool status_to_guard;  // the status pipe stays open across exec as descriptor 3
  pid_t parent;
  bool have_input;
  bool high_priority;
  int out_write;
  int status_write;
};

// The child's side: only async-signal-safe calls, and nothing of the shared memory is written
// but its own stack. Every signal is still blocked here (see StartExec); the ones we handle are
// set back to their defaults before the mask is lifted, so none of our handlers runs in the child.
[[noreturn]] void RunExecPlan(const ExecPlan& plan) {
  if (plan.tie) {
    ::setpgid(0, 0);
    // The kernel sends this when the thread that started us ends; the watchdog covers the rest.
    ::prctl(PR_SET_PDEATHSIG, plan.death_signal);
    if (::getppid() != plan.parent) ::_exit(127);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::sigaction(sig, &action, nullptr);
  if (!plan.have_input) {
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd > 0) ::dup3(null_fd, 0, 0);
    if (null_fd == 0) ::fcntl(0, F_SETFD, 0);
  }
  ::dup2(plan.out_write, 1);
  ::dup2(plan.out_write, 2);
  if (plan.dir[0] != '\0' && ::chdir(plan.dir) != 0) {
    WriteErrno(plan.status_write, errno);
    ::_exit(127);
  }
  if (plan.high_priority) ::setpriority(PRIO_PROCESS, 0, -10);  // permitted only with privilege
  SweepDescriptors(3, false);
  if (plan.status_to_guard) {
    if (plan.status_write == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else {
      ::dup2(plan.status_write, 3);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(plan.exe, plan.argv);
  WriteErrno(plan.status_write, errno);
  ::_exit(127);
}

// Starts the child with vfork: it runs in our memory until exec while the calling thread waits,
// so no page tables are copied and our threads take no copy-on-write faults afterwards (with a
// fork, every page first written after it cost a fault and a flush on every CPU). Signals stay
// blocked in this thread across the call. Returns the child's pid, or -1 with errno.
[[gnu::noinline]] pid_t StartExec(const ExecPlan& plan) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::vfork();
  if (pid == 0) RunExecPlan(plan);
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return pid;
}

// A process found among a tied child's descendants: its id and its start time (field 22 of
// /proc/PID/stat), so that a signal never reaches a later process that reused the id.
struct Descendant {
  pid_t pid;
  unsigned long long start;
};

unsigned long long StartTime(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char buffer[1024] = {};
  const size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, f);
  std::fclose(f);
  const char* p = std::strrchr(buffer, ')');  // the name may hold spaces and brackets
  if (!p || static_cast<size_t>(p - buffer) >= got) return 0;
  // After ")": state, then fields 4..21, then the start time.
  int field = 2;
  for (++p; *p && field < 22; ++p) {
    if (*p == ' ') ++field;
  }
  return std::strtoull(p, nullptr, 10);
}

// Every process below root, through the kernel's list of each thread's children; found before
// root is signalled, since a process whose parent died is handed to init and lost to us.
std::vector<Descendant> DescendantsOf(pid_t root) {
  std::vector<Descendant> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty() && found.size() < 4096) {
    const pid_t parent = pending.back();
    pending.pop_back();
    char dir_path[64];
    std::snprintf(dir_path, sizeof(dir_path), "/proc/%d/task", static_cast<int>(parent));
    DIR* tasks = ::opendir(dir_path);
    if (!tasks) continue;
    while (const dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
      char children_path[384];
      std::snprintf(children_path, sizeof(children_path), "%s/%s/children", dir_path, task->d_name);
      std::FILE* f = std::fopen(children_path, "r");
      if (!f) continue;
      long child = 0;
      while (std::fscanf(f, "%ld", &child) == 1) {
        const pid_t pid = static_cast<pid_t>(child);
        found.push_back({pid, StartTime(pid)});
        pending.push_back(pid);
      }
      std::fclose(f);
    }
    ::closedir(tasks);
  }
  return found;
}

// SIGKILL to each descendant outside the group, while its id still names the process found.
void KillEscaped(const std::vector<Descendant>& descendants, pid_t group) {
  for (const Descendant& d : descendants) {
    if (::getpgid(d.pid) == group) continue;  // the group's own signal reaches it
    if (StartTime(d.pid) == d.start) ::kill(d.pid, SIGKILL);
  }
}

std::atomic<bool> g_fail_ties{false};

// How long a guard may take to end what it holds once asked.
constexpr int kGuardEndMs = 3000;

std::mutex g_guard_mutex;
std::filesystem::path g_guard_directory;  // SetChildGuardDirectory; empty: beside our executable

constexpr const char* kGuardName = "velmora-child-guard";

// The guard program: beside our own executable (the package puts every program of ours in one
// folder), or in the folder tests name; empty when there is none to run.
std::string GuardProgram() {
  std::filesystem::path dir;
  {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    dir = g_guard_directory;
  }
  if (dir.empty()) {
    char buffer[4096];
    const ssize_t got = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (got <= 0) return {};
    std::string self(buffer, static_cast<size_t>(got));
    // A program replaced while it runs (a package upgrade) reads "PATH (deleted)".
    const std::string deleted = " (deleted)";
    if (self.size() > deleted.size() && self.compare(self.size() - deleted.size(), deleted.size(), deleted) == 0) {
      self.resize(self.size() - deleted.size());
    }
    dir = std::filesystem::path(self).parent_path();
  }
  const std::string guard = (dir / kGuardName).string();
  return ::access(guard.c_str(), X_OK) == 0 ? guard : std::string();
}

// Reads the status pipe to its end: nothing when the exec succeeded; the exec's error; or, from
// the guard, the program's pid as a negative number and then the program's exec error, if any.
// Returns the error (0 for none) and sets program when the guard named it.
int ReadStatus(int fd, pid_t& program) {
  int values[2] = {0, 0};
  size_t have = 0;
  char* bytes = reinterpret_cast<char*>(values);
  while (have < sizeof(values)) {
    const ssize_t got = ::read(fd, bytes + have, sizeof(values) - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  const size_t count = have / sizeof(int);
  if (count == 0) return 0;
  if (values[0] >= 0) return values[0] == 0 ? EIO : values[0];
  program = -values[0];
  return count == 2 ? values[1] : 0;
}

ChildFailure TieFailure(const char* step, int err) { return ChildFailure::Step(step, err); }

ChildFailure SpawnError(int err) { return ChildFailure::Start(err); }

// One watchdog process guards every tied child of this process. It is forked once, on the first
// tied start (a fork per child made each core start cost a copy of our page tables and a storm of
// copy-on-write faults in every thread). It keeps a table of the groups it guards, told over a
// socket pair; when our end closes (this process ended, however) it kills every group left in
// the table. This also covers a core whose exec cleared the parent-death signal (file
// capabilities). Process-wide by nature: it guards the process.
class Watchdog {
 public:
  // Adds the group whose leader is `group`; false with the failed step in `problem`.
  bool Watch(pid_t group, ChildFailure& problem) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ < 0 && !StartLocked(problem)) return false;
    if (Send(kWatch, group)) return true;
    // The watchdog is gone (killed from outside): reaped, and a new one started.
    const int err = errno;
    StopLocked();
    if (!StartLocked(problem) || !Send(kWatch, group)) {
      if (!problem.failed) problem = TieFailure("watchdog socket", err);
      return false;
    }
    return true;
  }

  // Removes the group again; the records arrive in order, so a removal is seen before our end
  // closes.
  void Forget(pid_t group) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ >= 0) Send(kForget, group);
  }

 private:
  static constexpr int32_t kWatch = 1;
  static constexpr int32_t kForget = 2;
  static constexpr size_t kMaxGroups = 4096;  // a group past this is left to the parent-death signal

  bool Send(int32_t op, pid_t group) {
    const int32_t record[2] = {op, static_cast<int32_t>(group)};
    const char* bytes = reinterpret_cast<const char*>(record);
    size_t sent = 0;
    while (sent < sizeof(record)) {
      const ssize_t n = ::send(socket_, bytes + sent, sizeof(record) - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  bool StartLocked(ChildFailure& problem) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      problem = TieFailure("watchdog socket", errno);
      return false;
    }
    const pid_t dog = ::fork();
    if (dog == 0) RunWatchdog(ends[1]);
    const int fork_errno = errno;
    ::close(ends[1]);
    if (dog < 0) {
      ::close(ends[0]);
      problem = TieFailure("watchdog fork", fork_errno);
      return false;
    }
    socket_ = ends[0];
    pid_ = dog;
    return true;
  }

  void StopLocked() {
    CloseFd(socket_);
    if (pid_ > 0) {
      int ignored = 0;
      while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = 0;
  }

  // The forked watchdog: async-signal-safe calls only, its table on its own stack.
  [[noreturn]] static void RunWatchdog(int socket) {
    IgnoreTerminalSignals();
    if (socket != 3) ::dup2(socket, 3);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    SweepDescriptors(4, true);
    pid_t groups[kMaxGroups];
    size_t count = 0;
    int32_t record[2];
    size_t have = 0;
    for (;;) {
      const ssize_t r = ::read(3, reinterpret_cast<char*>(record) + have, sizeof(record) - have);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      have += static_cast<size_t>(r);
      if (have < sizeof(record)) continue;
      have = 0;
      const pid_t group = static_cast<pid_t>(record[1]);
      if (record[0] == kWatch && count < kMaxGroups && group > 0) {
        groups[count++] = group;
      } else if (record[0] == kForget) {
        for (size_t i = 0; i < count; ++i) {
          if (groups[i] == group) {
            groups[i] = groups[--count];
            break;
          }
        }
      }
    }
    // A guard (the leader of its group) ends what it holds on SIGUSR1, what escaped the group
    // included; the group is killed after a moment in any case.
    for (size_t i = 0; i < count; ++i) ::kill(groups[i], SIGUSR1);
    if (count > 0) {
      const timespec moment{0, 300 * 1000 * 1000};
      ::nanosleep(&moment, nullptr);
    }
    for (size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
    ::_exit(0);
  }

  std::mutex mutex_;
  int socket_ = -1;
  pid_t pid_ = 0;
};

Watchdog& TheWatchdog() {
  static Watchdog watchdog;
  return watchdog;
}

}  // namespace

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}
ChildProcess::~ChildProcess() { Close(); }

bool ChildProcess::Started() const { return state_->pid != 0; }
const ChildFailure& ChildProcess::TieProblem() const { return state_->tie_problem; }
long ChildProcess::ProcessId() const { return state_->program; }

bool ChildProcess::Spawn(const ChildSpec& spec, ChildFailure& error) {
  Close();
  // Without a standard input of ours (descriptor 0 closed) the child gets /dev/null, so that
  // the first file it opens does not become its standard input.
  const bool have_input = ::fcntl(0, F_GETFD) != -1;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error = ChildFailure::Step("CreatePipe", errno);
    return false;
  }
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    error = ChildFailure::Step("CreatePipe", errno);
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }

  // Everything the child needs is prepared before it starts: after that only async-signal-safe calls.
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
  const std::string guard = tie ? GuardProgram() : std::string();
  const bool guarded = !guard.empty();
  if (guarded) argv.insert(argv.begin(), const_cast<char*>(guard.c_str()));

  // The guard ends what it holds on SIGUSR1; a child of its own dies at once.
  const ExecPlan plan{guarded ? guard.c_str() : exe.c_str(),
                      argv.data(),
                      dir.c_str(),
                      tie,
                      guarded ? SIGUSR1 : SIGKILL,
                      guarded,
                      parent,
                      have_input,
                      spec.high_priority,
                      out[1],
                      status[1]};
  const pid_t pid = StartExec(plan);
  if (pid < 0) {
    int err = errno;
    for (int fd : {out[0], out[1], status[0], status[1]}) ::close(fd);
    error = SpawnError(err);
    return false;
  }
  if (tie) ::setpgid(pid, pid);  // also in the parent, so the group exists before we signal it
  ::close(out[1]);
  ::close(status[1]);
  pid_t program = pid;
  const int child_errno = ReadStatus(status[0], program);
  ::close(status[0]);
  if (child_errno != 0) {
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
  s.program = program;
  s.pipe_read = out[0];
  s.tied = tie;
  s.guarded = guarded;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    s.wake_read = wake[0];
    s.wake_write = wake[1];
  }
  if (tie && g_fail_ties.load()) {
    s.tie_problem = TieFailure("watchdog fork", EAGAIN);
  } else if (tie) {
    // Without the watchdog the group still dies with the starting thread (the parent-death
    // signal), but not when the owner ends some other way: said, not hidden.
    s.watched = TheWatchdog().Watch(pid, s.tie_problem);
  }
  return true;
}

long ChildProcess::Read(char* buffer, size_t size) {
  const int fd = state_->pipe_read;
  if (fd < 0) return -1;
  for (;;) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {state_->wake_read, POLLIN, 0}};
    const int ready = ::poll(waits, state_->wake_read >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (waits[1].revents != 0) return 0;  // CancelRead
    const ssize_t r = ::read(fd, buffer, size);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

void ChildProcess::CancelRead() {
  if (state_->wake_write >= 0) (void)!::write(state_->wake_write, "x", 1);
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
  if (s.guarded) {
    ::kill(s.pid, SIGUSR1);  // the guard kills the program, then everything left
  } else {
    ::kill(s.tied ? -s.pid : s.pid, SIGKILL);
  }
}

namespace {

// Asks the guard to end everything at once and waits for it; when it does not end in time (it
// should take milliseconds), its group is killed as a last resort.
void EndGuard(ChildProcess& child, pid_t guard, int wait_ms) {
  if (!child.IsRunning()) return;
  ::kill(guard, SIGUSR1);
  if (!child.WaitExit(wait_ms)) ::kill(-guard, SIGKILL);
}

}  // namespace

void ChildProcess::Stop(int grace_ms) {
  State& s = *state_;
  if (s.pid == 0) return;
  if (s.guarded) {
    // The guard passes the request on to the program's group, and ends the rest once the
    // program has exited.
    if (IsRunning()) {
      ::kill(s.pid, SIGTERM);
      WaitExit(grace_ms);
    }
    EndGuard(*this, s.pid, grace_ms);
    WaitExit(grace_ms);
    return;
  }
  const pid_t target = s.tied ? -s.pid : s.pid;
  // What left the group (a child in its own session, a daemon) is not reached by the group's
  // signal and would keep serving the port and holding the output pipe: it ends with the child.
  const std::vector<Descendant> descendants = s.tied && IsRunning() ? DescendantsOf(s.pid) : std::vector<Descendant>{};
  KillEscaped(descendants, s.pid);
  if (IsRunning()) {
    ::kill(target, SIGTERM);
    WaitExit(grace_ms);
  }
  // The leader may be gone while processes it started still hold the group.
  if (s.tied || IsRunning()) ::kill(target, SIGKILL);
  KillEscaped(descendants, s.pid);
  WaitExit(grace_ms);
}

void ChildProcess::ReleaseTie() {
  State& s = *state_;
  if (s.guarded) EndGuard(*this, s.pid, kGuardEndMs);
  if (s.pid != 0 && s.tied && IsRunning()) KillEscaped(DescendantsOf(s.pid), s.pid);
  if (s.pid != 0 && s.tied) ::kill(-s.pid, SIGKILL);
  // Forgotten before the leader is reaped (Close), while the group's id is still ours.
  if (s.watched) TheWatchdog().Forget(s.pid);
  s.watched = false;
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
  CloseFd(s.wake_read);
  CloseFd(s.wake_write);
  if (s.pid != 0 && !s.reaped) {
    if (IsRunning()) ::kill(s.pid, SIGKILL);
    int status = 0;
    while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  s = State{};
}

void FailTiesForTesting(bool fail) { g_fail_ties.store(fail); }

void SetChildGuardDirectory(const std::filesystem::path& directory) {
  std::lock_guard<std::mutex> lock(g_guard_mutex);
  g_guard_directory = directory;
}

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
