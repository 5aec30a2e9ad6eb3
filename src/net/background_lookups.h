// Name lookups that a caller can stop waiting for: getaddrinfo cannot be cancelled, so each lookup
// runs on a thread of this long-lived owner, the caller waits only until its stop or deadline, and
// a lookup that is still running is joined later (by the next lookup or the owner's destructor).
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_socket.h"

namespace velmora {

using NameResolver = std::function<platform::ResolveOutcome(const std::string& host, int port,
                                                            std::vector<platform::SocketAddress>& out)>;

class BackgroundLookups {
 public:
  BackgroundLookups() = default;
  // Waits for every lookup still running: the owner must outlive its lookups' threads.
  ~BackgroundLookups();
  BackgroundLookups(const BackgroundLookups&) = delete;
  BackgroundLookups& operator=(const BackgroundLookups&) = delete;

  // Runs resolve(host, port) on a thread of this owner and waits for it until stop or deadline;
  // kTimeOut (out empty) when it did not end by then.
  platform::ResolveOutcome Resolve(const NameResolver& resolve, const std::string& host, int port,
                                   std::vector<platform::SocketAddress>& out, std::stop_token stop,
                                   std::chrono::steady_clock::time_point deadline);

  // Lookups whose threads have not been joined yet (tests check that abandoned ones end).
  size_t Pending();

 private:
  struct Lookup;
  void JoinFinished();

  std::mutex mutex_;
  std::vector<std::shared_ptr<Lookup>> lookups_;
};

// The owner used when a caller names none; its threads are joined when the program ends.
BackgroundLookups& DefaultLookups();

}  // namespace velmora
