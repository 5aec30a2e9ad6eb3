// BackgroundLookups: one owned thread per lookup, results handed over under a lock.
#include "net/background_lookups.h"

#include <condition_variable>

namespace velmora {

struct BackgroundLookups::Lookup {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  platform::ResolveOutcome outcome = platform::ResolveOutcome::kTimeOut;
  std::vector<platform::SocketAddress> addresses;
  std::thread thread;
};

BackgroundLookups::~BackgroundLookups() {
  std::vector<std::shared_ptr<Lookup>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(lookups_);
  }
  for (const std::shared_ptr<Lookup>& lookup : left) {
    if (lookup->thread.joinable()) lookup->thread.join();
  }
}

void BackgroundLookups::JoinFinished() {
  std::vector<std::shared_ptr<Lookup>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = lookups_.begin(); it != lookups_.end();) {
      bool done;
      {
        std::lock_guard<std::mutex> state((*it)->mutex);
        done = (*it)->done;
      }
      if (done) {
        finished.push_back(std::move(*it));
        it = lookups_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A finished thread only has its return left, so these joins are short.
  for (const std::shared_ptr<Lookup>& lookup : finished) lookup->thread.join();
}

size_t BackgroundLookups::Pending() {
  JoinFinished();
  std::lock_guard<std::mutex> lock(mutex_);
  return lookups_.size();
}

platform::ResolveOutcome BackgroundLookups::Resolve(const NameResolver& resolve, const std::string& host, int port,
                                                    std::vector<platform::SocketAddress>& out, std::stop_token stop,
                                                    std::chrono::steady_clock::time_point deadline) {
  JoinFinished();
  out.clear();
  auto lookup = std::make_shared<Lookup>();
  {
    // The thread gets its own copies: the caller may have returned long before it ends.
    std::lock_guard<std::mutex> lock(mutex_);
    lookup->thread = std::thread([state = lookup.get(), resolve, host, port] {
      std::vector<platform::SocketAddress> found;
      const platform::ResolveOutcome outcome = resolve(host, port, found);
      std::lock_guard<std::mutex> guard(state->mutex);
      state->outcome = outcome;
      state->addresses = std::move(found);
      state->done = true;
      state->done_changed.notify_all();
    });
    lookups_.push_back(lookup);
  }
  // A stop wakes the wait under the same lock the wait checks it under, so it is never missed.
  // Made before the lock is taken: a stop already requested runs the callback right here.
  Lookup* state = lookup.get();
  std::stop_callback wake(stop, [state] {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->done_changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(lookup->mutex);
  if (!lookup->done_changed.wait_until(lock, deadline, [&] { return lookup->done || stop.stop_requested(); }) ||
      !lookup->done) {
    return platform::ResolveOutcome::kTimeOut;
  }
  out = lookup->addresses;
  return lookup->outcome;
}

BackgroundLookups& DefaultLookups() {
  static BackgroundLookups owner;
  return owner;
}

}  // namespace velmora
