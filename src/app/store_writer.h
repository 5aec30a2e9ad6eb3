// Saving the stored state on a thread of its own, so that the interface thread only hands over a
// snapshot: a burst of snapshots is written once (the newest), each write with the store's own
// durability (its lock, the set-aside of an unreadable file, a temporary name, fsync, rename).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/servers_document.h"
#include "app/servers_store.h"

namespace velmora {

class EventLog;

class StoreWriter {
 public:
  // What one write ended with; generation is the Submit that the written snapshot came from.
  struct Outcome {
    uint64_t generation = 0;
    bool ok = true;
    Message error;  // the store's LastError() when the write failed
  };
  // Called on the writer thread after each write.
  using Report = std::function<void(const Outcome&)>;

  // A snapshot arriving within coalesce of the end of the last write waits out the rest of that
  // time, and whatever else arrives meanwhile replaces it: one write for the whole burst.
  StoreWriter(ServersStore store, EventLog& log, std::chrono::milliseconds coalesce, Report report);
  // Writes what is still pending, then ends the thread.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Queues the snapshot to be written; returns its generation (1, 2, ...).
  uint64_t Submit(std::unique_ptr<StoreSnapshot> snapshot);
  // A snapshot already written (or replaced), to be filled again, or a new one.
  std::unique_ptr<StoreSnapshot> TakeSpare();
  // Waits until everything submitted so far has been written (skipping the coalescing wait) and
  // returns the outcome of the last write.
  Outcome Flush();

  // The store, for its paths; its state belongs to the writer thread.
  const std::filesystem::path& path() const { return path_; }

 private:
  void Run();

  ServersStore store_;
  const std::filesystem::path path_;
  EventLog& log_;
  const std::chrono::milliseconds coalesce_;
  const Report report_;

  std::mutex mutex_;
  std::condition_variable wake_;  // something to write, a flush, or the end
  std::condition_variable done_;  // a write finished
  std::unique_ptr<StoreSnapshot> pending_;
  std::unique_ptr<StoreSnapshot> spare_;
  uint64_t submitted_ = 0;
  uint64_t written_ = 0;  // generation of the last finished write (0: none yet)
  Outcome last_;
  int flush_waiters_ = 0;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point last_end_{};
  std::thread thread_;  // last: started once everything above is ready
};

}  // namespace velmora
