// WorkerPool: every job runs once, on no more threads than the bound (so threads are reused),
// and the pool's end runs what is still queued.
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace velmora {
namespace {

TEST(WorkerPool, RunsEveryJobOnceOnAtMostItsBoundOfReusedThreads) {
  constexpr int kJobs = 400;
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  std::atomic<int> done{0};
  {
    WorkerPool pool(4);
    for (int i = 0; i < kJobs; ++i) {
      pool.Post([&] {
        const int now = ++running;
        int seen = most_running.load();
        while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
        }
        {
          std::unique_lock<std::mutex> lock(mutex);
          threads.insert(std::this_thread::get_id());
          released.notify_all();
          // The first jobs hold their threads until the test has seen the bound reached.
          released.wait(lock, [&] { return open; });
        }
        --running;
        ++done;
      });
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(released.wait_for(lock, std::chrono::seconds(20), [&] { return running.load() == 4; }))
          << "the pool did not run 4 jobs side by side";
      open = true;
    }
    released.notify_all();
  }  // the pool's end waits for every job still queued
  EXPECT_EQ(done.load(), kJobs);
  EXPECT_LE(most_running.load(), 4);
  EXPECT_LE(threads.size(), 4u);
}

}  // namespace
}  // namespace velmora
