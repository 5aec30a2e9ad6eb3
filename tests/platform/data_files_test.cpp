// The data-file primitives every store builds on: locks between processes on a data directory,
// durable writes through temporary names of the writer's own, and bounded reads that open
// regular files only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::FileLock;
using platform::LockMode;
using platform::LockResult;
using platform::ReadStatus;
using test::TempDir;

TEST(FileLock, SharedHoldersExcludeAnExclusiveOneAndTheOtherWayRound) {
  TempDir dir;
  const fs::path file = dir / "x.lock";
  struct Case {
    LockMode first, second;
    LockResult expected;
  };
  const Case cases[] = {
      {LockMode::Shared, LockMode::Shared, LockResult::Held},
      {LockMode::Shared, LockMode::Exclusive, LockResult::Busy},
      {LockMode::Exclusive, LockMode::Shared, LockResult::Busy},
      {LockMode::Exclusive, LockMode::Exclusive, LockResult::Busy},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(static_cast<int>(c.first)) + "/" + std::to_string(static_cast<int>(c.second));
    FileLock a, b;
    ASSERT_EQ(a.Acquire(file, c.first, 0), LockResult::Held) << label;
    platform::FileError error;
    EXPECT_EQ(b.Acquire(file, c.second, 50, &error), c.expected) << label;
    EXPECT_EQ(b.Held(), c.expected == LockResult::Held) << label;
    if (c.expected == LockResult::Busy) {
      EXPECT_NE(error.kind, platform::FileError::Kind::kNone) << label;
    }
    a.Release();
    b.Release();
    // Once the first holder lets go the lock is free for anyone.
    EXPECT_EQ(b.Acquire(file, c.second, 0), LockResult::Held) << label;
  }
  EXPECT_TRUE(fs::exists(file));  // the lock file stays
}

TEST(FileLock, AWaiterGetsTheLockWhenTheHolderLetsGoAndMovesCarryIt) {
  TempDir dir;
  const fs::path file = dir / "x.lock";
  FileLock holder;
  ASSERT_EQ(holder.Acquire(file, LockMode::Exclusive, 0), LockResult::Held);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.Release();
  });
  FileLock waiter;
  EXPECT_EQ(waiter.Acquire(file, LockMode::Exclusive, 20000), LockResult::Held);
  release.join();

  FileLock moved = std::move(waiter);
  EXPECT_FALSE(waiter.Held());
  EXPECT_TRUE(moved.Held());
  FileLock other;
  EXPECT_EQ(other.Acquire(file, LockMode::Shared, 0), LockResult::Busy);
  moved = FileLock();  // assigning over a held lock releases it
  EXPECT_EQ(other.Acquire(file, LockMode::Shared, 0), LockResult::Held);
}

TEST(FileLock, ALockFileThatCannotBeMadeIsUnavailableNotBusy) {
  TempDir dir;
  test::WriteFileBytes(dir / "plain", "x");
  FileLock lock;
  platform::FileError error;
  EXPECT_EQ(lock.Acquire(dir / "plain" / "x.lock", LockMode::Exclusive, 0, &error), LockResult::Unavailable);
  EXPECT_NE(error.kind, platform::FileError::Kind::kNone);
  EXPECT_FALSE(lock.Held());
}

TEST(ClientRunningLock, TheWindowsHoldRefusesImportsAndRunningImportsDelayTheWindow) {
  TempDir dir;
  FileLock window, import_a, import_b;
  ASSERT_EQ(platform::HoldClientRunningLock(dir.path(), window, 0), LockResult::Held);
  EXPECT_TRUE(fs::exists(dir / platform::kClientLockFileName));
  EXPECT_EQ(platform::JoinClientRunningLock(dir.path(), import_a), LockResult::Busy);
  window.Release();
  // Imports run side by side; a window starting meanwhile waits for them.
  ASSERT_EQ(platform::JoinClientRunningLock(dir.path(), import_a), LockResult::Held);
  ASSERT_EQ(platform::JoinClientRunningLock(dir.path(), import_b), LockResult::Held);
  EXPECT_EQ(platform::HoldClientRunningLock(dir.path(), window, 50), LockResult::Busy);
  import_a.Release();
  import_b.Release();
  EXPECT_EQ(platform::HoldClientRunningLock(dir.path(), window, 0), LockResult::Held);
}

// Files whose name starts with the temporary prefix of target.
std::vector<std::string> Temporaries(const fs::path& target) {
  std::vector<std::string> names;
  const std::string prefix = platform::TemporaryNamePrefix(target).filename().string();
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(DurableWrite, WritersUseNamesOfTheirOwnAndLeaveNoneBehind) {
  TempDir dir;
  const fs::path target = dir / "servers.json";
  // What an older build used as the one temporary name, taken by something else meanwhile.
  fs::create_directory(dir / "servers.json.tmp");
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        if (!platform::WriteFileDurably(target, std::string(1000 + t, static_cast<char>('a' + t)))) ++failures;
      }
    });
  }
  for (std::thread& w : writers) w.join();
  // Windows may refuse a move over a file that another move replaces at that very moment (the
  // store lock keeps real writers apart); such a write reports failure and leaves no trace.
  if (!test::IsWindowsBuild()) {
    EXPECT_EQ(failures.load(), 0);
  }
  const std::string bytes = test::ReadFileBytes(target);
  ASSERT_GE(bytes.size(), 1000u);
  EXPECT_EQ(bytes, std::string(bytes.size(), bytes[0]));  // one writer's whole text, never a mix
  EXPECT_EQ(Temporaries(target), std::vector<std::string>{"servers.json.tmp"});
}

TEST(DurableWrite, AFailureSaysWhyAndLeavesNoTemporary) {
  TempDir dir;
  fs::create_directories(dir / "servers.json" / "inside");  // a directory where the file belongs
  platform::FileError error;
  EXPECT_FALSE(platform::WriteFileDurably(dir / "servers.json", "x", &error));
  EXPECT_NE(error.kind, platform::FileError::Kind::kNone);
  EXPECT_TRUE(fs::is_directory(dir / "servers.json" / "inside"));
  EXPECT_TRUE(Temporaries(dir / "servers.json").empty());

  test::WriteFileBytes(dir / "plain", "x");
  error = {};
  EXPECT_FALSE(platform::WriteFileDurably(dir / "plain" / "servers.json", "x", &error));
  EXPECT_NE(error.kind, platform::FileError::Kind::kNone);
}

TEST(RegularRead, OnlyARegularFileWithinTheCapIsRead) {
  TempDir dir;
  test::WriteFileBytes(dir / "ok", "hello");
  test::WriteFileBytes(dir / "empty", "");
  test::WriteFileBytes(dir / "big", std::string(101, 'x'));
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    ReadStatus status;
    std::string bytes;
  };
  const Case cases[] = {
      {"ok", ReadStatus::Ok, "hello"},        {"empty", ReadStatus::Ok, ""},
      {"absent", ReadStatus::Missing, ""},    {"folder", ReadStatus::Damaged, ""},
      {"big", ReadStatus::Damaged, ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    platform::FileError error;
    EXPECT_EQ(platform::ReadRegularFile(dir / c.name, 100, out, &error), c.status) << c.name;
    EXPECT_EQ(out, c.bytes) << c.name;
    EXPECT_EQ(error.kind == platform::FileError::Kind::kNone, c.status == ReadStatus::Ok) << c.name;
  }
  // A huge file is refused by its size, before anything is read into memory. It is made by one
  // byte written at its end, which leaves the rest a hole: resize_file of the Windows build writes
  // every zero byte, which took 8 GB of the disk under Wine and failed on a fuller one.
  {
    std::ofstream sparse(dir / "huge", std::ios::binary);
    sparse.seekp(static_cast<std::streamoff>((8ll << 30) - 1));
    sparse.put('\0');
    ASSERT_TRUE(sparse.good());
  }
  ASSERT_EQ(fs::file_size(dir / "huge"), 8ull << 30);
  std::string out;
  EXPECT_EQ(platform::ReadRegularFile(dir / "huge", 64u << 20, out), ReadStatus::Damaged);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace velmora
