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

// Every node of LargeList(count) answers its latency measurement, as a working list does: no
// quick check of a silent node runs behind the actions timed (BM_HeapWithLongList/100000/0 shows
// what those cost).
void AnswerEveryNode(test::AppHarness& h, int count) {
  for (int i = 0; i < count; ++i) h.ping->SetLatency("h" + std::to_string(i) + ".example.net", 20 + i % 300);
}

// The start's latency run over the list is over, and so are the quick checks of the nodes it found
// silent, so an action is timed on its own. Bounded by minutes, not the tests' 10 s: a sanitizer
// build measures 100,000 nodes slowly.
void Settle(test::AppHarness& h) {
  h.DrainUntil([&] { return h.app->pings_pending == 0 && h.app->QuickChecksPending() == 0; }, std::chrono::minutes(5));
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
  AnswerEveryNode(h, 100000);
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

// 100,000 keys pasted as one text into a list of range(0) nodes: the interface thread hands the
// text to a worker, which reads the keys, and then adds them to the list in one step (with the
// save and the latency run it starts). Timed: the longest the interface thread is busy at once,
// from the paste to the keys in the list, as a frame logger would see it.
void BM_AddParsedKeysOnInterfaceThread(benchmark::State& state) {
  const size_t stored = static_cast<size_t>(state.range(0));
  const std::vector<Node> nodes = LargeList(static_cast<int>(stored) + 100000);
  std::string document;
  if (stored > 0) {
    StoredState list;
    list.nodes.assign(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(stored));
    document = SerializeServers(list);
  }
  std::string text;
  for (size_t i = stored; i < nodes.size(); ++i) text += nodes[i].url + "\n";
  for (auto _ : state) {
    auto h = std::make_unique<test::AppHarness>();
    AnswerEveryNode(*h, static_cast<int>(stored));
    App& app = h->Start(document);
    Settle(*h);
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
    if (app.state.nodes.size() != stored + 100000) state.SkipWithError("the keys did not arrive");
    state.SetIterationTime(std::chrono::duration<double>(longest).count());
    h.reset();
  }
}
BENCHMARK(BM_AddParsedKeysOnInterfaceThread)->Arg(0)->Arg(100000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening the nodes panel at 100,000 nodes, timed on the interface thread: range(0) 0 with every
// result fresh (nothing is measured), 1 with every result older than the stale age (the run over
// the whole list starts; it is let end before the next opening).
void BM_OpenPanelOnInterfaceThread(benchmark::State& state) {
  test::AppHarness h;
  AnswerEveryNode(h, 100000);
  App& app = h.Start(LargeDocument(100000));
  Settle(h);
  std::vector<int> first_rows;
  for (int row = 0; row < 20; ++row) first_rows.push_back(row);
  for (auto _ : state) {
    if (state.range(0) != 0) h.clock->store(h.clock->load() + 700);
    const auto start = std::chrono::steady_clock::now();
    app.PingOnPanelOpen(first_rows);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    Settle(h);
  }
}
BENCHMARK(BM_OpenPanelOnInterfaceThread)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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
    // Bounded by minutes, not the tests' 10 s: a sanitizer build reads 100,000 nodes slowly.
    if (!h->DrainUntil([&app] { return !app.list_loading; }, std::chrono::minutes(5))) {
      state.SkipWithError("the list never arrived");
      break;
    }
    if (count > 0 && app.state.nodes.size() != static_cast<size_t>(count)) {
      state.SkipWithError("the list is incomplete");
      break;
    }
    ui.reset();
    h.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFrame)->Args({0, 1})->Args({100000, 0})->Args({100000, 1})->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
