// A bounded set of reusable threads for short jobs: a thread is started only while every
// existing one is busy and the bound is not reached, and it then waits for the next job instead
// of ending. Reusing threads matters where jobs come by the hundred: each thread that ends gives
// its stack back to the system, which flushes the address translations of every CPU running us.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}
  ~WorkerPool();  // runs the jobs still queued, then joins every thread
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; it runs on one of the pool's threads, in the order of posting.
  void Post(std::function<void()> job);

 private:
  void Loop();

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool closing_ = false;
};

}  // namespace velmora
