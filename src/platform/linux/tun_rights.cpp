// TUN rights on Linux: the core file gets cap_net_admin (and cap_net_bind_service) through
// pkexec and setcap, started from an argument vector; the client itself never runs as root.
#include "platform/tun_rights.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/linux/search_path.h"
#include "platform/local_ports.h"

// Gives the core file its capabilities by running pkexec with setcap as a child process and
// judging what came of it. GrantTunCapability resolves the core and both tools, starts the child
// with its output on a pipe, hands the read end to WaitDraining and turns the exit code into an
// outcome. An exit code of 0 counts as granted only when CoreCarriesTunCapability also finds the
// rights on the file. ManualGrantCommand builds an equivalent sudo command as text for a shell.
extern char** environ;

namespace velmora::platform {
namespace {

constexpr size_t kMaxOutput = 4096;
constexpr int kPollMs = 100;

// Single quotes keep every byte of a path as it is in a POSIX shell.
std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
      // quote and opens it again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Waits for pid while draining its output into result.output; ends it when a stop is requested.
int WaitDraining(pid_t pid, int out_fd, const std::stop_token& stop, GrantResult& result, bool& cancelled) {
  bool open = true;
  for (;;) {
    // The flag limits this to one SIGTERM. The loop then goes on, so the child is still waited for
    // and leaves no zombie.
    if (stop.stop_requested() && !cancelled) {
      cancelled = true;
      ::kill(pid, SIGTERM);
    }
    if (open) {
      pollfd p{out_fd, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) > 0) {
        char buffer[512];
        const ssize_t n = ::read(out_fd, buffer, sizeof buffer);
        if (n > 0) {
          // Output beyond the limit is read but dropped, so a talkative child never blocks on a
          // full pipe. With 4000 bytes kept and 512 read, 96 are appended.
          const size_t room = kMaxOutput - std::min(kMaxOutput, result.output.size());
          result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
        } else if (n == 0 || errno != EINTR) {
          open = false;
        }
      }
    } else {
      ::usleep(kPollMs * 1000);
    }
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal reports 128 plus its number, as shells do: SIGTERM (15) gives 143.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) return -1;
  }
}

}  // namespace

TunRightsWay HowTunRightsAreObtained() { return TunRightsWay::GrantCoreCapability; }

bool RelaunchAsAdmin() { return false; }

std::string ManualGrantCommand(const std::filesystem::path& core) {
  std::error_code ec;
  const std::filesystem::path exact = std::filesystem::weakly_canonical(core, ec);
  return std::string("sudo setcap ") + kTunCapabilities + " " + ShellQuoted((ec ? core : exact).string());
}

GrantResult GrantTunCapability(const std::filesystem::path& core, std::stop_token stop) {
  GrantResult result;
  std::error_code ec;
  result.core = std::filesystem::canonical(core, ec);
  if (ec || !std::filesystem::is_regular_file(result.core, ec)) {
    result.core = core;
    result.outcome = GrantOutcome::CoreMissing;
    return result;
  }
  const std::filesystem::path pkexec = FindExecutableOnPath("pkexec");
  if (pkexec.empty()) {
    result.outcome = GrantOutcome::PkexecMissing;
    return result;
  }
  const std::filesystem::path setcap = FindExecutableOnPath("setcap", {"/usr/sbin", "/sbin"});
  if (setcap.empty()) {
    result.outcome = GrantOutcome::SetcapMissing;
    return result;
  }

  int fds[2];
  // O_CLOEXEC keeps the original descriptors out of the child; the copies that dup2 makes on 1 and
  // 2 lose the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  // argv points into these strings, so they must stay alive and unchanged until posix_spawn has
  // returned.
  const std::string pkexec_text = pkexec.string(), setcap_text = setcap.string(), core_text = result.core.string();
  std::vector<char*> argv = {const_cast<char*>(pkexec_text.c_str()), const_cast<char*>(setcap_text.c_str()),
                             const_cast<char*>(kTunCapabilities), const_cast<char*>(core_text.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, pkexec_text.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    result.outcome = GrantOutcome::PkexecMissing;
    return result;
  }
  bool cancelled = false;
  result.exit_code = WaitDraining(pid, fds[0], stop, result, cancelled);
  ::close(fds[0]);

  // Tested first, so a requested stop is reported as cancelled whatever the exit code was.
  if (cancelled) {
    result.outcome = GrantOutcome::Cancelled;
  } else if (result.exit_code == 126 || result.exit_code == 127) {
    result.outcome = GrantOutcome::Refused;
  } else if (result.exit_code == 0 && CoreCarriesTunCapability(result.core)) {
    result.outcome = GrantOutcome::Granted;
  } else {
    result.outcome = GrantOutcome::Failed;
  }
  return result;
}

}  // namespace velmora::platform
