// Clipboard, links and the picture dialog on a Linux desktop. Helpers are started from an
// argument vector (never through a shell) with standard input on /dev/null.
#include "platform/linux/gui/desktop_linux.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

// GLFW's X11 accessor, declared as <GLFW/glfw3native.h> does; that header would also pull in
// the XRandR headers, which nothing else here needs.
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace velmora::platform {
namespace {

constexpr size_t kMaxHelperOutput = 4096;  // PATH_MAX

// Starts argv[0] (a full path) with stdin on /dev/null and, when out_fd is given, stdout on a
// fresh pipe whose read end is returned there. 0 on failure.
pid_t Spawn(const std::vector<std::string>& args, int* out_fd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_fds[2] = {-1, -1};
  if (out_fd != nullptr) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return 0;
    }
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out_fd != nullptr) {
    ::close(pipe_fds[1]);
    if (rc != 0) {
      ::close(pipe_fds[0]);
    } else {
      ::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
      *out_fd = pipe_fds[0];
    }
  }
  return rc == 0 ? pid : 0;
}

// The window as the portal names a parent: "x11:" and the XID in hex (GLFW here is X11's,
// under Wayland through XWayland). Empty without a window.
std::string ParentWindowHandle(GLFWwindow* window) {
  if (window == nullptr) return {};
  const Window xid = glfwGetX11Window(window);
  if (xid == 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "x11:%lx", xid);
  return text;
}

}  // namespace

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return {};
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

LinuxDesktop::~LinuxDesktop() {
  if (picker_pid_ > 0) {
    ::kill(picker_pid_, SIGTERM);
    int status = 0;
    while (::waitpid(picker_pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (picker_out_ >= 0) ::close(picker_out_);
  ReapOpeners(true);
}

std::string LinuxDesktop::GetClipboardText() {
  const char* text = glfwGetClipboardString(window_);
  return text != nullptr ? std::string(text) : std::string();
}

bool LinuxDesktop::SetClipboardText(const std::string& text) {
  glfwSetClipboardString(window_, text.c_str());
  const char* back = glfwGetClipboardString(window_);
  return back != nullptr && text == back;
}

bool LinuxDesktop::StartImagePick(const ImagePickTexts& texts) {
  if (portal_.Running() || picker_pid_ > 0) return true;  // one dialog at a time; its answer is still coming
  pick_texts_ = texts;
  if (portal_.Start(texts, ParentWindowHandle(window_))) return true;
  return StartHelper();
}

PickResult LinuxDesktop::PollImagePick() {
  if (portal_.Running()) {
    const PortalAnswer answer = portal_.Poll();
    switch (answer.outcome) {
      case PortalOutcome::kWaiting:
        return {PickState::kOpen, {}};
      case PortalOutcome::kChosen:
        return {PickState::kChosen, answer.path};
      case PortalOutcome::kCancelled:
        return {PickState::kCancelled, {}};
      case PortalOutcome::kUnavailable:
        // No portal, or it failed: the next dialog in line, asked within the same pick.
        if (StartHelper()) return {PickState::kOpen, {}};
        return {PickState::kUnavailable, {}};
    }
  }
  return PollHelper();
}

bool LinuxDesktop::StartHelper() {
  const std::string zenity = FindOnPath("zenity");
  const std::string kdialog = FindOnPath("kdialog");
  const char* session = std::getenv("XDG_CURRENT_DESKTOP");
  const bool kde = session != nullptr && std::strstr(session, "KDE") != nullptr;
  std::vector<std::string> args;
  if (!kdialog.empty() && (kde || zenity.empty())) {
    const char* home = std::getenv("HOME");
    args = {kdialog, "--title", pick_texts_.title, "--getopenfilename", home != nullptr ? home : "/",
            "*.png *.jpg *.jpeg *.bmp *.gif|" + pick_texts_.pictures + "\n*|" + pick_texts_.all_files};
  } else if (!zenity.empty()) {
    args = {zenity, "--file-selection", "--title=" + pick_texts_.title,
            "--file-filter=" + pick_texts_.pictures + " | *.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.bmp *.BMP *.gif *.GIF",
            "--file-filter=" + pick_texts_.all_files + " | *"};
  } else {
    return false;
  }
  picker_output_.clear();
  picker_pid_ = Spawn(args, &picker_out_);
  return picker_pid_ > 0;
}

PickResult LinuxDesktop::PollHelper() {
  if (picker_pid_ <= 0) return {};
  char buffer[4096];
  // A path is one line; far more output than any path is not an answer and is not kept.
  const auto keep = [this](const char* data, ssize_t n) {
    if (picker_output_.size() <= kMaxHelperOutput) picker_output_.append(data, static_cast<size_t>(n));
  };
  for (;;) {
    const ssize_t n = ::read(picker_out_, buffer, sizeof(buffer));
    if (n > 0) {
      keep(buffer, n);
      continue;
    }
    break;
  }
  int status = 0;
  const pid_t done = ::waitpid(picker_pid_, &status, WNOHANG);
  if (done == 0) return {PickState::kOpen, {}};
  // Exited: take what is left in the pipe.
  for (;;) {
    const ssize_t n = ::read(picker_out_, buffer, sizeof(buffer));
    if (n <= 0) break;
    keep(buffer, n);
  }
  ::close(picker_out_);
  picker_out_ = -1;
  picker_pid_ = 0;
  std::string path = picker_output_;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  const bool ok = done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !path.empty() && path[0] == '/' &&
                  path.size() <= kMaxHelperOutput && path.find('\n') == std::string::npos;
  if (!ok) return {PickState::kCancelled, {}};
  return {PickState::kChosen, path};
}

bool LinuxDesktop::ShellOpen(const std::string& target) {
  ReapOpeners(false);
  if (!IsOpenableLink(target)) return false;
  const std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) return false;
  const pid_t pid = Spawn({opener, target}, nullptr);
  if (pid <= 0) return false;
  // xdg-open hands the link over and ends at once; a link nobody handles fails quickly. One
  // that is still running after the wait counts as opened and is reaped later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::lock_guard<std::mutex> lock(openers_mutex_);
  openers_.push_back(pid);
  return true;
}

void LinuxDesktop::ReapOpeners(bool wait) {
  const std::lock_guard<std::mutex> lock(openers_mutex_);
  for (auto it = openers_.begin(); it != openers_.end();) {
    int status = 0;
    if (::waitpid(*it, &status, wait ? 0 : WNOHANG) != 0) {
      it = openers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace velmora::platform
