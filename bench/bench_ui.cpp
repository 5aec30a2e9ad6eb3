// Cost of ImGui's item hooks, which the product compiles in: frames of 1,000 buttons with no sink
// attached (the product) and with a sink that only counts (the UI tests), on a headless context.
#include <benchmark/benchmark.h>

#include "imgui.h"
#include "ui/item_hooks.h"

namespace {

struct CountingSink : velmora::ui::ItemSink {
  void ItemAdd(ImGuiID, const ImRect&) override { ++items; }
  void ItemInfo(ImGuiID, const char*, ImGuiItemStatusFlags) override { ++labels; }
  long items = 0;
  long labels = 0;
};

void FrameOfButtons(benchmark::State& state, bool with_sink) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(460, 800);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  CountingSink sink;
  velmora::ui::AttachItemSink(ctx, with_sink ? &sink : nullptr);
  constexpr int kItems = 1000;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(460, 800));
    ImGui::Begin("##root");
    for (int i = 0; i < kItems; ++i) {
      ImGui::PushID(i);
      benchmark::DoNotOptimize(ImGui::Button("CONNECT##conn"));
      ImGui::PopID();
    }
    ImGui::End();
    ImGui::Render();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  velmora::ui::AttachItemSink(ctx, nullptr);
  ImGui::DestroyContext(ctx);
}

void BM_ItemHooks_NoSink(benchmark::State& state) { FrameOfButtons(state, false); }
void BM_ItemHooks_CountingSink(benchmark::State& state) { FrameOfButtons(state, true); }
BENCHMARK(BM_ItemHooks_NoSink);
BENCHMARK(BM_ItemHooks_CountingSink);

}  // namespace
