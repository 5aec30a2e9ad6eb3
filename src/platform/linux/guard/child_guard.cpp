// velmora-child-guard: runs one program on behalf of the client and takes every process that
// program starts with it when it ends.
//
// The client starts `velmora-child-guard PROGRAM ARGS...` with a status pipe on descriptor 3. The
// guard makes itself the subreaper of what it starts, so anything the program leaves behind (a
// child in its own session, a daemon that forked twice) is handed to the guard rather than to
// init. It writes the program's pid to the status pipe (as a negative number, so the client can
// tell it from an exec error), and the program's exec error after it if the exec fails.
//
// Signals: SIGTERM (also SIGINT, SIGHUP) is passed on once to the process group, which the
// program shares with the guard; SIGUSR1 ends the program at once. However the program ends, the
// guard then kills every process it still has and reaps them, and exits with the program's exit
// code (1 when a signal ended it). The client sets SIGUSR1 as the guard's parent-death signal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kStatusFd = 3;

void WriteInt(int fd, int value) {
  while (::write(fd, &value, sizeof(value)) < 0 && errno == EINTR) {
  }
}

// The parent pid in /proc/PID/stat: the fourth field, after the name in brackets.
pid_t ParentOf(const char* pid_text) {
  char path[sizeof("/proc//stat") + 256];  // a directory entry's name is at most 255 bytes
  std::snprintf(path, sizeof(path), "/proc/%s/stat", pid_text);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[512];
  const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
  ::close(fd);
  if (got <= 0) return 0;
  buffer[got] = '\0';
  const char* close = std::strrchr(buffer, ')');  // the name may hold spaces and brackets
  if (!close || close[1] == '\0' || close[2] == '\0') return 0;
  return static_cast<pid_t>(std::strtol(close + 3, nullptr, 10));  // ") S PPID"
}

// SIGKILL to every child of ours; true when there was one.
bool KillChildren() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  const pid_t self = ::getpid();
  bool any = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (ParentOf(entry->d_name) != self) continue;
    ::kill(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)), SIGKILL);
    any = true;
  }
  ::closedir(proc);
  return any;
}

// Kills and reaps what is left: each process killed hands its own children to us (we are their
// subreaper), so this goes on until we have no child at all.
void EndEverything() {
  for (;;) {
    KillChildren();
    int status = 0;
    const pid_t reaped = ::waitpid(-1, &status, 0);
    if (reaped < 0 && errno == ECHILD) return;
    if (reaped < 0 && errno != EINTR) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  ::fcntl(kStatusFd, F_SETFD, FD_CLOEXEC);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&handled, sig);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &handled, &before);
  const pid_t guard = ::getpid();

  const pid_t program = ::fork();
  if (program == 0) {
    // The program dies with the guard even when the guard is killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guard) ::_exit(127);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::execv(argv[1], argv + 1);
    WriteInt(kStatusFd, errno);
    ::_exit(127);
  }
  if (program < 0) {
    WriteInt(kStatusFd, errno);
    return 127;
  }
  WriteInt(kStatusFd, -program);
  ::close(kStatusFd);
  // The program's output pipe must reach its end when the program's processes are gone: the
  // guard keeps no copy of it.
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
    if (null_fd > 2) ::close(null_fd);
  }

  int exit_code = 1;
  bool passed_on = false;
  for (bool running = true; running;) {
    int status = 0;
    for (pid_t reaped; (reaped = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (reaped != program) continue;
      running = false;
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (!running) break;
    siginfo_t info;
    const int sig = ::sigwaitinfo(&handled, &info);
    if (sig == SIGUSR1) {
      ::kill(program, SIGKILL);
    } else if ((sig == SIGTERM || sig == SIGINT || sig == SIGHUP) && !passed_on) {
      // Once: the group's signal comes back to us as well.
      passed_on = true;
      ::kill(0, SIGTERM);
    }
  }
  EndEverything();
  return exit_code;
}
