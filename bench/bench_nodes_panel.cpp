// One frame of the nodes panel over 10,000 nodes on a headless context, with the client's text
// font when the system has it (DejaVu Sans with Cyrillic): no filter, a filter typed and kept
// (the usual frame after typing), and a filter that changes every frame (each keystroke). The
// target is under 2 ms of CPU per frame in a release build.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_harness.h"
#include "imgui.h"
#include "ui/root.h"
#include "ui/theme.h"
#include "ui/ui.h"

namespace velmora {
namespace {

constexpr int kNodes = 10000;

std::vector<Node> ManyNodes() {
  // Exactly 16 entries, matching the modulo below. Cyrillic and Latin names are mixed, so drawing
  // and filtering meet multi-byte text too.
  const char* places[] = {"Германия", "Netherlands", "Auto", "Poland", "Финляндия", "Japan Tokyo", "USA", "London",
                          "Турция",   "Latvia",      "Kazakhstan", "Hong Kong", "Мост", "Sweden", "Vienna", "Node"};
  std::vector<Node> nodes;
  nodes.reserve(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    Node node;
    node.name = std::string(places[i % 16]) + " " + std::to_string(i) + " | premium line with a long tail";
    node.url = "trojan://pw@h" + std::to_string(i) + ".example:443";
    node.source = i % 5 == 0 ? "manual" : "sub";
    // The tests apply in order: 77 is divisible by 7 and 11 and gets -2, 11 gets -1, and 1 gets 20
    // + 37 = 57. The remaining values lie between 20 and 319.
    node.ping = i % 7 == 0 ? -2 : i % 11 == 0 ? -1 : 20 + (i * 37) % 300;
    node.fav = i < 50;
    if (i % 13 == 0) node.alias = "Мой узел " + std::to_string(i);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// Owns a complete headless setup: the ImGui context, the app harness and the Ui drawn from it. One
// instance should live at a time, because CreateContext leaves an already current context in place
// and the calls after it would configure that one.
class PanelFrames {
 public:
  PanelFrames() {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // A null name keeps ImGui from reading or writing its settings file, so no run depends on an
    // earlier one.
    io.IniFilename = nullptr;
    // No platform backend fills in size and time, so they are set by hand; NewFrame needs both to
    // be valid.
    io.DisplaySize = ImVec2(460, 800);
    io.DeltaTime = 1.0f / 60.0f;
    // This atlas is used just to ask for the Cyrillic ranges, which are static data and outlive
    // it.
    ImFontAtlas scratch;
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(scratch.GetGlyphRangesCyrillic());
    // Pairs of first and last code point, closed by a zero.
    static const ImWchar extra[] = {0x2010, 0x205E, 0x2190, 0x21FF, 0x2600, 0x27BF, 0};
    builder.AddRanges(extra);
    // The result goes into a member because the atlas keeps the pointer and reads it when the font
    // is built, not when it is added.
    builder.BuildRanges(&ranges_);
    const std::filesystem::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (std::filesystem::exists(font)) io.Fonts->AddFontFromFileTTF(font.string().c_str(), 14.0f, nullptr, ranges_.Data);
    // Covers both a missing font file and one that failed to load. Text widths then differ, so
    // times are comparable only between machines with the same font.
    if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Called for its side effect of building the atlas, which a renderer backend would otherwise
    // trigger. The pixels are not used.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);

    App& app = harness_.Start();
    app.state.nodes = ManyNodes();
    // Index 123 lies behind the first 50 nodes, the favourites, and needs kNodes to stay above it.
    app.state.selected_url = app.state.nodes[123].url;
    app.nodes_open = true;
    ui_ = std::make_unique<ui::Ui>(app, ui::Services{});
    ui::ApplyBaseStyle(1.0f);
    ui::ApplyTheme(*ui_, app.state.settings.theme);
    ui_->nodes_anim = 1.0f;
  }
  ~PanelFrames() {
    // The Ui goes first, while the context still exists. Left to the member destructors, it would
    // be destroyed after DestroyContext.
    ui_.reset();
    ImGui::DestroyContext(ctx_);
  }

  // Render finishes the draw lists and sends nothing to a graphics device, so the time is CPU work
  // alone.
  void Frame() {
    ImGui::NewFrame();
    ui::DrawNodesPanel(*ui_);
    ImGui::Render();
  }
  // Text longer than the buffer is cut and still ends with a zero.
  void SetFilter(const char* text) { std::snprintf(ui_->node_filter, sizeof ui_->node_filter, "%s", text); }
  int Shown() const { return static_cast<int>(ui_->node_cache.visible.size()); }

 private:
  test::AppHarness harness_;
  ImGuiContext* ctx_ = nullptr;
  ImVector<ImWchar> ranges_;
  std::unique_ptr<ui::Ui> ui_;
};

void BM_NodesPanelFrame(benchmark::State& state) {
  PanelFrames frames;
  // One frame before the loop keeps first-time work out of the measurement.
  frames.Frame();
  for (auto _ : state) frames.Frame();
  state.counters["shown"] = frames.Shown();
}
BENCHMARK(BM_NodesPanelFrame)->Unit(benchmark::kMicrosecond);

void BM_NodesPanelFrameFiltered(benchmark::State& state) {
  PanelFrames frames;
  // Upper case on purpose of the comparison: the names hold "Германия", so the "shown" counter
  // reveals whether matching ignores case. That place occurs in 625 of the 10,000 names.
  frames.SetFilter("ГЕРМ");
  frames.Frame();
  for (auto _ : state) frames.Frame();
  state.counters["shown"] = frames.Shown();
}
BENCHMARK(BM_NodesPanelFrameFiltered)->Unit(benchmark::kMicrosecond);

void BM_NodesPanelFrameWhileTyping(benchmark::State& state) {
  PanelFrames frames;
  const char* typed[] = {"г", "ге", "гер", "герм"};
  int i = 0;
  for (auto _ : state) {
    // Cycling through four texts makes the filter differ from the previous frame every time, also
    // at the wrap from "герм" back to "г", so a result kept for an unchanged filter cannot be
    // reused.
    frames.SetFilter(typed[i++ % 4]);
    frames.Frame();
  }
  state.counters["shown"] = frames.Shown();
}
BENCHMARK(BM_NodesPanelFrameWhileTyping)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
