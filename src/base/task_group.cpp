// TaskGroup: owned worker threads with stop tokens.
#include "base/task_group.h"


namespace velmora {

// Runs each task on its own thread and keeps the threads in a list under one mutex. Start first
// moves entries whose done flag is set out of that list, then adds the new one; StopAndJoin closes
// the group and takes the whole list. Both join threads only after releasing the mutex.
bool TaskGroup::Start(Task task) {
  std::list<Entry> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), entries_, it);
      it = next;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    entries_.push_back(Entry{done, std::jthread([task = std::move(task), done](std::stop_token stop) {
                               task(stop);
                               done->store(true);
                             })});
  }
  // Joined outside the lock: each has returned from its task or is about to.
  finished.clear();
  return true;
}

void TaskGroup::StopAndJoin() {
  std::list<Entry> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    all.swap(entries_);
  }
  // Every task is asked before the first join, so they wind down side by side, not one after
  // another.
  for (Entry& entry : all) entry.thread.request_stop();
  for (Entry& entry : all) {
    if (entry.thread.joinable()) entry.thread.join();
  }
}

size_t TaskGroup::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t running = 0;
  for (const Entry& entry : entries_) running += entry.done->load() ? 0 : 1;
  return running;
}

}  // namespace velmora
