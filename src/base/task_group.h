// Background work with one owner: every task runs on a thread of the group and is handed that
// thread's stop token; StopAndJoin (also run by the destructor) asks every task to stop and waits
// for all of them, so no task outlives the group's owner.
#pragma once
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velmora {

class TaskGroup {
 public:
  using Task = std::function<void(std::stop_token)>;

  TaskGroup() = default;
  ~TaskGroup() { StopAndJoin(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs task on a new thread of the group. False, and the task is not run, once the group has
  // been stopped. Threads of finished tasks are joined here, so the group does not grow.
  bool Start(Task task);

  // Requests a stop of every running task, waits until all have returned, and refuses new ones.
  // Not from a task of this group.
  void StopAndJoin();

  // Tasks started and not yet returned.
  size_t Running() const;

 private:
  struct Entry {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::list<Entry> entries_;
};

}  // namespace velmora
