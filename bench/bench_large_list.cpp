// What ordinary actions cost the interface thread with 100,000 stored nodes (each saves the list),
// the parts of a save (the snapshot the interface thread takes, the document the writer makes),
// the nodes panel's idle frame at 100,000 against 1,000 nodes, and the first frame after a start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/servers_document.h"
#include "app/servers_store.h"
#include "bench_support.h"

namespace velmora {
namespace {

using bench::LargeList;
using bench::PanelFrames;

// The start's latency run over the list is over, and so are the quick checks of the nodes it found
// silent (every one here: the harness's pings answer none), so an action is timed on its own.
void Settle(test::AppHarness& h) {
  h.SettlePings();
  h.DrainUntil([&] { return h.app->QuickChecksPending() == 0; }, std::chrono::minutes(5));
}

std::string LargeDocument(int count) {
  StoredState state;
  state.nodes = LargeList(count);
  state.selected_url = state.nodes.front().url;
  return SerializeServers(state);
}

void BM_SerializeLargeList(benchmark::State& state) {
  StoredState stored;
  stored.nodes = LargeList(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = SerializeServers(stored);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerializeLargeList)->Arg(100000)->Unit(benchmark::kMillisecond);

// What the interface thread pays per save: the snapshot handed to the writer.
void BM_SnapshotLargeList(benchmark::State& state) {
  StoredState stored;
  stored.nodes = LargeList(static_cast<int>(state.range(0)));
  StoreSnapshot snapshot;  // refilled, as the client refills the writer's spare
  for (auto _ : state) {
    FillSnapshot(snapshot, stored);
    benchmark::DoNotOptimize(snapshot.text.get());
  }
}
BENCHMARK(BM_SnapshotLargeList)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SortLargeList(benchmark::State& state) {
  std::vector<Node> nodes = LargeList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    nodes[500].fav = !nodes[500].fav;
    SortNodes(nodes);
  }
}
BENCHMARK(BM_SortLargeList)->Arg(100000)->Unit(benchmark::kMillisecond);

// One action at 100,000 nodes, timed on the interface thread (what the frame it happens in pays):
// 0 starring a node, 1 choosing one, 2 renaming one, 3 deleting one, 4 the save that ends a
// latency run.
void BM_ActionOnInterfaceThread(benchmark::State& state) {
  test::AppHarness h;
  App& app = h.Start(LargeDocument(100000));
  Settle(h);
  int i = 0;
  for (auto _ : state) {
    const std::string url = app.state.nodes[static_cast<size_t>(500 + 7 * i++)].url;
    const auto start = std::chrono::steady_clock::now();
    switch (state.range(0)) {
      case 0: app.ToggleFavourite(url); break;
      case 1: app.ChooseNode(url); break;
      case 2: app.RenameNode(url, "Renamed " + std::to_string(i)); break;
      case 3: app.DeleteNode(url); break;
      default: app.SaveState(); break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    app.ui_queue->Drain();
  }
}
BENCHMARK(BM_ActionOnInterfaceThread)->DenseRange(0, 4)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// 100,000 keys pasted as one text: the interface thread hands the text to a worker, which reads
// the keys, and then adds them to the list in one step (with the save and the latency run it
// starts). Timed: the longest the interface thread is busy at once, from the paste to the keys
// in the list, as a frame logger would see it.
void BM_AddParsedKeysOnInterfaceThread(benchmark::State& state) {
  std::string text;
  for (const Node& node : LargeList(100000)) text += node.url + "\n";
  for (auto _ : state) {
    auto h = std::make_unique<test::AppHarness>();
    App& app = h->Start();
    h->ping->Close();  // the run it starts waits: only the interface thread's part is timed
    std::string pasted = text;  // the clipboard's copy, which the interface hands on
    using Clock = std::chrono::steady_clock;
    const auto paste = Clock::now();
    app.ImportText(std::move(pasted), "clipboard", "");
    Clock::duration longest = Clock::now() - paste;
    const auto end = paste + std::chrono::seconds(60);
    while (app.import_busy && Clock::now() < end) {
      const auto before = Clock::now();
      app.ui_queue->Drain();
      longest = std::max(longest, Clock::now() - before);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (app.state.nodes.size() != 100000) state.SkipWithError("the keys did not arrive");
    state.SetIterationTime(std::chrono::duration<double>(longest).count());
    h.reset();
  }
}
BENCHMARK(BM_AddParsedKeysOnInterfaceThread)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// 100,000 keys pasted into a list of range(0) nodes: the longest step the interface thread takes
// from the paste until the keys are in the list (the paste's own call, then each drain of the
// queue, where the worker's result arrives), as the frame that runs it would pay.
void BM_PasteLongestStep(benchmark::State& state) {
  const int stored = static_cast<int>(state.range(0));
  const std::vector<Node> nodes = LargeList(stored + 100000);
  const std::string stored_document = [&] {
    StoredState list;
    list.nodes.assign(nodes.begin(), nodes.begin() + stored);
    return stored == 0 ? std::string() : SerializeServers(list);
  }();
  std::string text;
  for (size_t i = static_cast<size_t>(stored); i < nodes.size(); ++i) text += nodes[i].url + "\n";
  for (auto _ : state) {
    auto h = std::make_unique<test::AppHarness>();
    App& app = h->Start(stored_document);
    Settle(*h);
    h->ping->Close();  // the run the keys start waits: only the interface thread's part is timed
    std::string pasted = text;
    double longest = 0;
    const auto timed = [&](auto&& step) {
      const auto start = std::chrono::steady_clock::now();
      step();
      longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    timed([&] { app.ImportText(std::move(pasted), "clipboard"); });
    while (app.import_busy) {
      timed([&] { app.ui_queue->Drain(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (app.state.nodes.size() != static_cast<size_t>(stored) + 100000) state.SkipWithError("the keys were not added");
    state.SetIterationTime(longest);
  }
}
BENCHMARK(BM_PasteLongestStep)->Arg(0)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_IdlePanelFrame(benchmark::State& state) {
  PanelFrames frames(LargeList(static_cast<int>(state.range(0))));
  frames.Frame();
  for (auto _ : state) frames.Frame();
}
BENCHMARK(BM_IdlePanelFrame)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// From the start to the first frame drawn, as the window does it: the App reads the stored file,
// the interface is made and draws its first frame. Arguments: the stored nodes, and whether a
// long list is read after the first frame (the window's setting) or whole before it.
void BM_FirstFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::string document;
  if (count > 0) {
    StoredState stored;
    stored.nodes = LargeList(count);
    stored.selected_url = stored.nodes[123].url;
    document = CompactServersText(stored);
  }
  bench::HeadlessContext context;
  ui::ApplyBaseStyle(1.0f);
  for (auto _ : state) {
    state.PauseTiming();
    auto h = std::make_unique<test::AppHarness>();
    std::filesystem::create_directories(h->dir / "data");
    if (!document.empty()) test::WriteFileBytes(h->dir / "data" / "servers.json", document);
    test::HarnessOptions options;
    if (state.range(1) != 0) options.list_after_start_min_bytes = 1 << 20;
    h->ping->Close();  // the start's latency run waits: only the start is timed
    state.ResumeTiming();
    App& app = h->Start("", options);
    auto ui = std::make_unique<ui::Ui>(app, ui::Services{});
    ui::ApplyTheme(*ui, app.state.settings.theme);
    ImGui::NewFrame();
    ui::Render(*ui);
    ImGui::Render();
    state.PauseTiming();
    if (!h->DrainUntil([&app] { return !app.list_loading; })) state.SkipWithError("the list never arrived");
    if (count > 0 && app.state.nodes.size() != static_cast<size_t>(count)) state.SkipWithError("the list is incomplete");
    ui.reset();
    h.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFrame)->Args({0, 1})->Args({100000, 0})->Args({100000, 1})->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
