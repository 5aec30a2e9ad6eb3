// A child process started from an argument vector, and a private Xvfb display with the look-up
// of a process's window, for the Linux tests that start the windowed client. Header only: the
// folders that include it link Xlib.
#pragma once
// clang-format off
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
// Xlib's macros (None, Bool, Status) come last, after every other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

extern char** environ;

namespace velmora::test {

// A child started from an argument vector; killed and reaped when the object ends.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait(5000);
    }
  }

  // stdout_fd: a descriptor for the child's standard output (or -1: /dev/null); stderr goes to
  // err_file when given.
  bool Start(const std::vector<std::string>& args, int stdout_fd = -1, const std::filesystem::path& err_file = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (!err_file.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = 0;
    return rc == 0;
  }

  // The exit code once the child ended within timeout_ms; -1 when it still runs, 128+n for a signal.
  int Wait(int timeout_ms) {
    if (pid_ <= 0) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = 0;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool Running() { return Wait(0) == -1 && pid_ > 0; }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int exit_code_ = -1;
};

// A private X server larger than the window; its number is picked by the server itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    if (server_.Start({"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"}, -1)) {
      ::close(fds[1]);
      pollfd p{fds[0], POLLIN, 0};
      std::string number;
      while (::poll(&p, 1, 15000) > 0) {
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
      }
      if (!number.empty()) name_ = ":" + number;
    } else {
      ::close(fds[1]);
    }
    ::close(fds[0]);
    if (!name_.empty()) display_ = XOpenDisplay(name_.c_str());
  }
  ~Xvfb() {
    if (display_ != nullptr) XCloseDisplay(display_);
    server_.Signal(SIGTERM);
    server_.Wait(5000);
  }
  const std::string& name() const { return name_; }
  Display* display() const { return display_; }

  // The viewable top-level window of process pid, or 0.
  Window WindowOf(pid_t pid) {
    XSync(display_, False);
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", True);
    if (pid_atom == None) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success && data != nullptr && items == 1) {
        const long owner = *reinterpret_cast<long*>(data);
        XWindowAttributes attributes;
        if (owner == pid && XGetWindowAttributes(display_, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
          found = children[i];
        }
      }
      if (data != nullptr) XFree(data);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The process that names itself as window w's owner (_NET_WM_PID), or 0 when it names none.
  long OwnerOf(Window w) {
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", True);
    if (pid_atom == None) return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long owner = 0;
    if (XGetWindowProperty(display_, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr && items == 1) {
      owner = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return owner;
  }

  // A viewable top-level window whose title (WM_NAME) starts with title and that process
  // except_pid does not own, or 0: how a message box of a helper process (which names no pid) is
  // found. The owner is read per window, so the client's own window is never taken for the box,
  // even when it becomes viewable between two looks.
  Window Titled(const std::string& title, pid_t except_pid = 0) {
    XSync(display_, False);
    // A window may go between the listing and the look at it (the client's own, closing):
    // the error that answers then is no reason to end the test program.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) count = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      if (except_pid != 0 && OwnerOf(children[i]) == except_pid) continue;
      XTextProperty name;
      XWindowAttributes attributes;
      if (XGetWMName(display_, children[i], &name) != 0 && name.value != nullptr) {
        const std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
        if (text.rfind(title, 0) == 0 && XGetWindowAttributes(display_, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
          found = children[i];
        }
        XFree(name.value);
      }
    }
    if (children != nullptr) XFree(children);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return found;
  }

  // Ends the client that made window w (a message box: as if its OK was pressed).
  void KillClientOf(Window w) {
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XKillClient(display_, w);
    XSync(display_, False);
    XSetErrorHandler(previous);
  }

  Window Focus() {
    XSync(display_, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

 private:
  Child server_;
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace velmora::test
