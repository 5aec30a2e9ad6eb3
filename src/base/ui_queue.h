// The task queue that brings worker results to the interface thread: workers Post closures,
// the interface thread Drains them at the start of every frame. Held by shared ownership so a
// worker that finishes after the window closed can still post (its closure is then never run).
// A window that sleeps between frames (hidden, minimised, idle) sets a wake-up, which every post
// calls so the interface thread runs the closure without waiting for its next tick.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

class UiQueue {
 public:
  using Task = std::function<void()>;

  // Any thread.
  void Post(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    // Called under the lock, so that once SetWakeup({}) has returned it is never called again
    // (the window it wakes may be gone by then). It must not post itself.
    if (wakeup_) wakeup_();
  }

  // Any thread. An empty function removes the wake-up.
  void SetWakeup(std::function<void()> wakeup) {
    std::lock_guard<std::mutex> lock(mutex_);
    wakeup_ = std::move(wakeup);
  }

  // Interface thread only. Runs what was posted before the call, in posting order; a closure
  // posted meanwhile (also by a running closure) waits for the next Drain.
  void Drain() {
    std::vector<Task> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken.swap(tasks_);
    }
    for (Task& task : taken) task();
  }

  size_t Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Task> tasks_;
  std::function<void()> wakeup_;
};

using UiQueuePtr = std::shared_ptr<UiQueue>;

}  // namespace velmora
