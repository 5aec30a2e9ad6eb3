// One client per user on Linux: an exclusive flock on a file in $XDG_RUNTIME_DIR (when it is
// ours, mode 0700; else in the data directory) marks the running copy, and a local socket beside it lets a later start ask
// that copy to restore and raise its window.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/window.h"

namespace velmora::platform {
namespace {

// AcquireSingleInstance picks a directory, takes the lock there and hands the locked descriptor to
// LinuxInstanceGuard, which then binds the socket. A start that finds the lock held connects to
// that socket instead, sends the raise request and returns no guard. The holder notices requests
// only inside TakeRaiseRequest, so that has to be called regularly. The lock alone decides who
// runs: a guard without a working socket is still valid.
constexpr int kRelaunchRetries = 40;
// 40 waits of 250 ms give a relaunched copy about 10 seconds for the lock to come free.
constexpr auto kRelaunchWait = std::chrono::milliseconds(250);
constexpr char kRaiseRequest[] = "raise\n";

// The runtime directory only when it is ours alone, as the XDG rules promise it: a directory
// owned by this user with mode 0700. A shared or foreign folder could hold another user's lock and
// socket, and the client would then raise their window and exit.
std::filesystem::path GuardDir(const std::filesystem::path& data_dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info;
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700) {
    return runtime;
  }
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  return data_dir;
}

bool FillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The + 1 counts the terminating NUL: with Linux's 108-byte sun_path, 107 characters fit and 108
  // are refused.
  if (text.size() + 1 > sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The later start's side: ask the running copy to come forward and wait briefly for its answer.
void AskRunningCopyToRaise(const std::filesystem::path& socket_path) {
  sockaddr_un address;
  if (!FillAddress(socket_path, address)) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    (void)!::write(fd, kRaiseRequest, sizeof(kRaiseRequest) - 1);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) > 0) {
      char reply[8];
      (void)!::read(fd, reply, sizeof(reply));
    }
  }
  ::close(fd);
}

class LinuxInstanceGuard final : public InstanceGuard {
 public:
  // Takes over lock_fd, which must already hold the flock. Every early return leaves listen_fd_ at
  // -1, which the other methods read as "no socket".
  LinuxInstanceGuard(int lock_fd, std::filesystem::path socket_path)
      : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {
    sockaddr_un address;
    if (!FillAddress(socket_path_, address)) return;
    ::unlink(socket_path_.c_str());  // left by a copy that was killed; we hold the lock now
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return;
    // bind creates the socket file under this mask, closed to group and others; the mask is
    // process-wide, so it is put back at once.
    const mode_t old_mask = ::umask(0077);
    const bool bound = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(old_mask);
    if (!bound || ::listen(listen_fd_, 4) != 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
    }
  }

  // The socket file goes before the lock: in the reverse order a successor could bind its own
  // socket and have it unlinked here.
  ~LinuxInstanceGuard() override {
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      ::unlink(socket_path_.c_str());
    }
    ::close(lock_fd_);  // releases the flock
  }

  bool TakeRaiseRequest() override {
    if (listen_fd_ < 0) return false;
    bool raise = false;
    // The non-blocking listener ends the loop once its queue is empty, so several waiting requests
    // become one true; a silent client costs up to 200 ms.
    for (;;) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) break;
      pollfd p{client, POLLIN, 0};
      char request[16] = {};
      if (::poll(&p, 1, 200) > 0 && ::read(client, request, sizeof(request) - 1) > 0 &&
          std::strncmp(request, kRaiseRequest, sizeof(kRaiseRequest) - 1) == 0) {
        raise = true;
        (void)!::write(client, "ok\n", 3);
      }
      ::close(client);
    }
    return raise;
  }

 private:
  int lock_fd_;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

}  // namespace

std::unique_ptr<InstanceGuard> AcquireSingleInstance(bool relaunch, const std::filesystem::path& data_dir,
                                                     bool& other_running) {
  other_running = false;
  const std::filesystem::path dir = GuardDir(data_dir);
  const std::filesystem::path lock_path = dir / "velmora-vpn.lock";
  const std::filesystem::path socket_path = dir / "velmora-vpn.sock";
  for (int retries = 0;; ++retries) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<LinuxInstanceGuard>(fd, socket_path);
    // Saved first because close may overwrite errno.
    const int lock_errno = errno;
    ::close(fd);
    // Only EWOULDBLOCK means another holder; other failures leave other_running false, so the
    // caller can tell them apart.
    if (lock_errno != EWOULDBLOCK) return nullptr;
    if (relaunch && retries < kRelaunchRetries) {
      std::this_thread::sleep_for(kRelaunchWait);
      continue;
    }
    AskRunningCopyToRaise(socket_path);
    other_running = true;
    return nullptr;
  }
}

}  // namespace velmora::platform
