// The writer thread: a burst of snapshots is one write of the newest, a failure comes back with
// the store's reason, its end writes what is pending without waiting out the burst window, and
// App's long lists are saved without the interface thread waiting yet reported as before.
#include "app/store_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/app_harness.h"
#include "base/event_log.h"
#include "base/path_text.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<StoreSnapshot> Named(const std::string& sub_name) {
  StoredState s;
  s.sub_name = sub_name;
  return std::make_unique<StoreSnapshot>(SnapshotOf(s));
}

struct Reports {
  std::mutex mutex;
  std::vector<StoreWriter::Outcome> seen;
  StoreWriter::Report Sink() {
    return [this](const StoreWriter::Outcome& o) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(o);
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
};

TEST(StoreWriter, ABurstIsOneWriteOfTheNewestSnapshot) {
  test::TempDir dir;
  EventLog log;
  Reports reports;
  StoreWriter writer(ServersStore(dir / "servers.json"), log, 300ms, reports.Sink());
  writer.Submit(Named("first"));
  ASSERT_TRUE(writer.Flush().ok);
  ASSERT_EQ(reports.Count(), 1u);
  // Within the window after that write: ten changes, one write.
  uint64_t last = 0;
  for (int i = 0; i < 10; ++i) last = writer.Submit(Named("burst " + std::to_string(i)));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(reports.Count(), 1u);  // still waiting out the window
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (reports.Count() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(400ms);  // nothing else follows
  ASSERT_EQ(reports.Count(), 2u);
  EXPECT_EQ(reports.seen[1].generation, last);
  EXPECT_EQ(LoadServers(dir / "servers.json").sub_name, "burst 9");
}

TEST(StoreWriter, AFailureCarriesTheReasonAndTheNextWriteRecovers) {
  test::TempDir dir;
  // A directory where the file should be, and one at its set-aside name: every write fails.
  fs::create_directories(dir / "servers.json" / "a");
  fs::create_directories(dir / "servers.json.corrupt" / "b");
  EventLog log;
  ServersStore store(dir / "servers.json");
  store.Load();
  StoreWriter writer(std::move(store), log, 0ms, nullptr);
  writer.Submit(Named("x"));
  const StoreWriter::Outcome failed = writer.Flush();
  EXPECT_FALSE(failed.ok);
  ASSERT_FALSE(failed.error.empty());
  EXPECT_NE(log.JoinedText(false).find("Не удалось сохранить " + PathToUtf8(dir / "servers.json") + ": " + failed.error.Ru()),
            std::string::npos)
      << log.JoinedText(false);

  fs::remove_all(dir / "servers.json.corrupt");
  writer.Submit(Named("y"));
  const StoreWriter::Outcome written = writer.Flush();
  EXPECT_TRUE(written.ok);
  EXPECT_EQ(written.generation, 2u);
  EXPECT_EQ(LoadServers(dir / "servers.json").sub_name, "y");
}

TEST(StoreWriter, TheEndWritesWhatIsPendingAtOnce) {
  test::TempDir dir;
  EventLog log;
  const auto start = std::chrono::steady_clock::now();
  {
    StoreWriter writer(ServersStore(dir / "servers.json"), log, 30s, nullptr);
    writer.Submit(Named("a"));
    writer.Flush();
    writer.Submit(Named("b"));  // would wait 30 s for company
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(LoadServers(dir / "servers.json").sub_name, "b");
}

TEST(AppSaveOffThread, ALongListIsSavedWithoutWaitingAndItsFailureStillReported) {
  test::AppHarness h;
  test::HarnessOptions options;
  options.save_wait_max_nodes = 0;  // every list counts as long
  fs::create_directories(h.dir / "data" / "servers.json" / "a");
  fs::create_directories(h.dir / "data" / "servers.json.corrupt" / "b");
  App& app = h.Start("", options);
  app.ImportText("trojan://pw@h1.example:443#N1", "paste");
  ASSERT_TRUE(h.DrainUntil([&] { return !app.Shown(app.save_error).empty(); }));
  EXPECT_EQ(app.Shown(app.toast_text), "Не удалось сохранить список: " + app.Shown(app.save_error));
  ASSERT_TRUE(h.SettlePings());

  fs::remove_all(h.dir / "data" / "servers.json.corrupt");
  app.ToggleFavourite("trojan://pw@h1.example:443#N1");
  ASSERT_TRUE(h.DrainUntil([&] { return app.Shown(app.save_error).empty(); }));
  // Shutdown waits for the last save.
  app.RenameNode("trojan://pw@h1.example:443#N1", "Renamed");
  app.Shutdown();
  const StoredState stored = LoadServers(h.dir / "data" / "servers.json");
  ASSERT_EQ(stored.nodes.size(), 1u);
  EXPECT_EQ(stored.nodes[0].alias, "Renamed");
  EXPECT_TRUE(stored.nodes[0].fav);
}

}  // namespace
}  // namespace velmora
