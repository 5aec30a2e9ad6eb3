// Event log bounds and stamps; task queue ordering and late posts.
#include "base/event_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "base/ui_queue.h"

namespace velmora {
namespace {

TEST(EventLog, KeepsTheNewest400Lines) {
  EventLog log;
  EXPECT_EQ(log.JoinedText(false), "");
  for (int i = 1; i <= 401; ++i) log.Log("m" + std::to_string(i));
  EXPECT_EQ(log.ChangeCount(), 401);
  const std::string text = log.JoinedText(false);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 400);
  EXPECT_TRUE(std::regex_search(text, std::regex("^\\[\\d\\d:\\d\\d:\\d\\d\\] m2\n")));
  EXPECT_EQ(text.substr(text.size() - 5), "m401\n");
  EXPECT_EQ(text.find("] m1\n"), std::string::npos);
}

TEST(EventLog, LineShape) {
  EventLog log;
  log.Log("Привет");
  EXPECT_TRUE(std::regex_match(log.JoinedText(false), std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\] Привет\n")));
}

TEST(EventLog, AMessageIsOneShortLineWithoutWhatATerminalWouldObey) {
  // A core's output line, a server's answer: a line break would forge a line of its own, an
  // escape would reach velmora-cli's terminal, and a megabyte would stay in memory 400 times.
  EventLog log;
  log.Log("a\nb\r\n[00:00:00] forged\x1b]0;title\x07\x1b[2J\xE2\x80\xAE" "end");
  log.Log(std::string(1 << 20, 'x'));
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::string text = log.JoinedText(false);
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
    return out;
  }();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(11), "a b [00:00:00] forged]0;title[2Jend");
  EXPECT_EQ(lines[1].size(), 11 + EventLog::kMaxLineChars + 3);
}

TEST(EventLog, ConcurrentWritersLoseNothing) {
  EventLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log] {
      for (int i = 0; i < 250; ++i) log.Log("x");
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(log.ChangeCount(), 1000);
  const std::string text = log.JoinedText(false);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 400);
}

TEST(UiQueue, RunsInPostingOrderAndDefersNestedPosts) {
  auto queue = std::make_shared<UiQueue>();
  std::string trace;
  queue->Post([&] { trace += "a"; });
  queue->Post([&] {
    trace += "b";
    queue->Post([&] { trace += "c"; });
  });
  queue->Drain();
  // The nested post waits for the next Drain, and the third Drain shows that finished tasks are
  // not run again.
  EXPECT_EQ(trace, "ab");
  queue->Drain();
  EXPECT_EQ(trace, "abc");
  queue->Drain();
  EXPECT_EQ(trace, "abc");
}

TEST(UiQueue, LatePostAfterOwnerGoneIsDestroyedNotRun) {
  auto queue = std::make_shared<UiQueue>();
  std::weak_ptr<UiQueue> watch = queue;
  auto ran = std::make_shared<bool>(false);
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> token_watch = token;
  // Moving token into the closure leaves the test without a share of its own, otherwise
  // token_watch could not expire.
  std::thread worker([share = queue, ran, token = std::move(token)]() mutable {
    share->Post([ran, token] { *ran = true; });
  });
  queue.reset();  // the window closed; the worker still holds its share
  worker.join();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(token_watch.expired());  // the closure was destroyed with the last share
  EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace velmora
