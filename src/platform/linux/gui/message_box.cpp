// The Linux client's error for the user: one line on standard error, and where a display exists a
// message box the user closes (zenity, else xmessage), so that a client started from a menu does
// not just vanish. The box is a helper started from an argument vector; the text never becomes
// one of its options (zenity takes it as the value of --text=, xmessage reads it from a pipe).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/gui/desktop_linux.h"
#include "platform/window.h"

extern char** environ;

namespace velmora::platform {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Runs args (a full path first) until it ends; standard input is text through a pipe when
// feed is set, else /dev/null; standard error is /dev/null. False when it could not start.
bool RunHelper(const std::vector<std::string>& args, const std::string* feed) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (feed != nullptr) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return false;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // The helper's own warnings (missing fonts, the display going away) are not the client's words.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (feed != nullptr) {
    ::close(fds[0]);
    if (rc == 0) {
      // A helper that ends early must not end us with SIGPIPE.
      struct sigaction ignore = {}, old = {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGPIPE, &ignore, &old);
      size_t done = 0;
      while (done < feed->size()) {
        const ssize_t n = ::write(fds[1], feed->data() + done, feed->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::sigaction(SIGPIPE, &old, nullptr);
    }
    ::close(fds[1]);
  }
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

void ShowErrorMessage(const char* caption, const char* text) {
  std::fprintf(stderr, "velmora: %s: %s\n", caption, text);
  std::fflush(stderr);
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) return;
  const std::string zenity = FindOnPath("zenity");
  if (!zenity.empty() && RunHelper({zenity, "--error", "--no-markup", std::string("--title=") + caption,
                                    std::string("--text=") + text}, nullptr)) {
    return;
  }
  const std::string xmessage = Set("DISPLAY") ? FindOnPath("xmessage") : std::string();
  if (xmessage.empty()) return;
  // UTF-8 text through the toolkit's international mode; "-file -" reads it from the pipe.
  const std::string message = std::string(text) + "\n";
  RunHelper({xmessage, "-title", caption, "-center", "-buttons", "OK:0", "-default", "OK", "-xrm", "*international: true",
             "-file", "-"}, &message);
}

}  // namespace velmora::platform
