// Linux side of the test system helpers: PATH search and posix_spawn without a shell.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_os.h"

// Gives tests on Linux their child processes, pipes, threads and system lookups through direct
// POSIX calls. One-shot and background tools go through the same spawn helper, which hands back a
// child its caller must reap: the one-shot runner polls for it against a deadline, the background
// holder collects it when asked whether it still runs or when told to stop it. The pipe and
// standard input helpers act on descriptors of the whole process, not of one thread. Children get
// this process's environment through environ.
extern char** environ;

namespace velmora::test {
namespace {

// posix_spawn takes argv[0] as a path and does not search PATH, so anything but an absolute path
// is turned down first. The result is the child's pid, or -1 when nothing was started.
pid_t Spawn(const std::vector<std::string>& argv, const std::filesystem::path& output = {}) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_CREAT and O_TRUNC matter for an output file, which starts empty on each run and is open to
  // its owner only; on /dev/null they change nothing.
  posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

bool IsWindowsBuild() { return false; }
bool RunningUnderWine() { return false; }

bool HasTimeWaitOnLocalPort(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  char local[16];
  std::snprintf(local, sizeof(local), "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state;
    fields >> slot >> local_address >> remote_address >> state;
    if (local_address == local && state == "06") return true;  // 06: TIME_WAIT
  }
  return false;
}

bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
}

bool MakeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  // With "/usr/bin:/bin" pos goes 0, 9, 14 and the loop ends as 14 is past the size of 13. Empty
  // entries are skipped by end > pos, so the current folder is never searched.
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(pos, end - pos) + "/" + name;
    if (end > pos && access(candidate.c_str(), X_OK) == 0) return candidate;
    pos = end + 1;
  }
  return "";
}

int RunTool(const std::vector<std::string>& argv, int timeout_ms, const std::filesystem::path& output) {
  pid_t pid = Spawn(argv, output);
  if (pid < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal has no exit code and counts as -1.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Waits without WNOHANG, so the killed child is reaped and leaves no zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ToolProcess::Start(const std::vector<std::string>& argv) {
  // Ends an earlier tool first; overwriting its pid would leave it running with nobody to reap it.
  Stop();
  pid_ = Spawn(argv);
  return pid_ > 0;
}

bool ToolProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == 0) return true;
  // The child was reaped just now or cannot be waited for, so the pid is forgotten: the system may
  // reuse the number, and Stop() must not kill a stranger.
  pid_ = -1;
  return false;
}

void ToolProcess::Stop() {
  if (pid_ <= 0) return;
  kill(static_cast<pid_t>(pid_), SIGKILL);
  int status = 0;
  waitpid(static_cast<pid_t>(pid_), &status, 0);
  pid_ = -1;
}

InheritablePipe::InheritablePipe() {
  int fds[2];
  if (::pipe(fds) != 0) return;  // no close-on-exec: what an unlimited child would inherit
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  read_ = fds[0];
  write_ = fds[1];
}

InheritablePipe::~InheritablePipe() {
  CloseWriteEnd();
  if (read_ != -1) ::close(static_cast<int>(read_));
}

bool InheritablePipe::Valid() const { return read_ != -1 && write_ != -1; }

void InheritablePipe::CloseWriteEnd() {
  if (write_ != -1) ::close(static_cast<int>(write_));
  write_ = -1;
}

bool InheritablePipe::ReadEndClosedWithin(int timeout_ms) {
  pollfd p{static_cast<int>(read_), POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char byte;
  // Poll wakes for data as well as for a hang-up. Reading 0 bytes means end of stream; a waiting
  // byte is consumed and gives false.
  return ::read(static_cast<int>(read_), &byte, 1) == 0;
}

NoStandardInput::NoStandardInput() {
  // The copy is numbered 3 or higher, clear of the standard descriptors. If descriptor 0 was
  // closed already, this is -1 and the destructor restores nothing.
  saved_ = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  ::close(0);
}

// Descriptor 0 may meanwhile belong to a pipe of a child that has been closed again; the
// owner of this object ends its children before it ends.
NoStandardInput::~NoStandardInput() {
  if (saved_ >= 0) {
    ::dup2(static_cast<int>(saved_), 0);
    ::close(static_cast<int>(saved_));
  }
}

bool RunOnThreadWithStack(size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // A size below the system's minimum is refused here, and work does not run.
  const bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                       pthread_create(
                           &thread, &attr,
                           [](void* arg) -> void* {
                             (*static_cast<const std::function<void()>*>(arg))();
                             return nullptr;
                           },
                           const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  // The thread holds only a pointer to work, so it must end before this call returns.
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace velmora::test
