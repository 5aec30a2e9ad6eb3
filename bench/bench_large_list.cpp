// What one ordinary action costs the interface thread with 100,000 stored nodes: starring a node
// (which saves the list), the end of a latency run (which saves it), and the nodes panel's idle
// frame at 100,000 against 1,000 nodes. Each figure is the wall time on the calling thread, the
// one the window waits for; the list's own saving is timed beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/app_harness.h"
#include "app/servers_document.h"
#include "app/servers_store.h"
#include "imgui.h"
#include "ui/root.h"
#include "ui/theme.h"
#include "ui/ui.h"

namespace velmora {
namespace {

// Keys of about the size a real subscription has (~90 bytes each), with a name from the label.
std::vector<Node> LargeList(int count) {
  std::vector<Node> nodes;
  nodes.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    Node node;
    node.name = "DE Frankfurt " + n;
    node.url = "trojan://pass" + n + "@h" + n + ".example.net:443?security=tls&type=tcp&sni=h" + n +
               ".example.net#DE%20Frankfurt%20" + n;
    node.ping = 20 + i % 300;
    nodes.push_back(std::move(node));
  }
  return nodes;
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

// Starring a node and waiting for nothing: what the click costs the frame it happens in.
void BM_StarOnInterfaceThread(benchmark::State& state) {
  test::AppHarness h;
  App& app = h.Start(LargeDocument(static_cast<int>(state.range(0))));
  h.SettlePings();
  const std::string url = app.state.nodes[500].url;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    app.ToggleFavourite(url);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    app.ui_queue->Drain();
  }
}
BENCHMARK(BM_StarOnInterfaceThread)->Arg(100000)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Ui over a headless context, for panel frames.
class PanelFrames {
 public:
  explicit PanelFrames(int count) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(460, 800);
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    App& app = harness_.Start(LargeDocument(count));
    harness_.SettlePings();
    app.nodes_open = true;
    ui_ = std::make_unique<ui::Ui>(app, ui::Services{});
    ui::ApplyBaseStyle(1.0f);
    ui::ApplyTheme(*ui_, app.state.settings.theme);
    ui_->nodes_anim = 1.0f;
  }
  ~PanelFrames() {
    ui_.reset();
    ImGui::DestroyContext(ctx_);
  }
  void Frame() {
    ImGui::NewFrame();
    ui::DrawNodesPanel(*ui_);
    ImGui::Render();
  }

 private:
  test::AppHarness harness_;
  ImGuiContext* ctx_ = nullptr;
  std::unique_ptr<ui::Ui> ui_;
};

void BM_IdlePanelFrame(benchmark::State& state) {
  PanelFrames frames(static_cast<int>(state.range(0)));
  frames.Frame();
  for (auto _ : state) frames.Frame();
}
BENCHMARK(BM_IdlePanelFrame)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
