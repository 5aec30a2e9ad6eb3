// One frame of the nodes panel over 10,000 nodes on a headless context, with the client's text
// font when the system has it (DejaVu Sans with Cyrillic): no filter, a filter typed and kept
// (the usual frame after typing), and a filter that changes every frame (each keystroke). The
// target is under 2 ms of CPU per frame in a release build.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"

namespace velmora {
namespace {

using bench::PanelFrames;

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

void BM_NodesPanelFrame(benchmark::State& state) {
  PanelFrames frames(ManyNodes());
  frames.Frame();
  for (auto _ : state) frames.Frame();
  state.counters["shown"] = frames.Shown();
}
BENCHMARK(BM_NodesPanelFrame)->Unit(benchmark::kMicrosecond);

void BM_NodesPanelFrameFiltered(benchmark::State& state) {
  PanelFrames frames(ManyNodes());
  frames.SetFilter("ГЕРМ");
  frames.Frame();
  for (auto _ : state) frames.Frame();
  state.counters["shown"] = frames.Shown();
}
BENCHMARK(BM_NodesPanelFrameFiltered)->Unit(benchmark::kMicrosecond);

void BM_NodesPanelFrameWhileTyping(benchmark::State& state) {
  PanelFrames frames(ManyNodes());
  const char* typed[] = {"г", "ге", "гер", "герм"};
  int i = 0;
  for (auto _ : state) {
    frames.SetFilter(typed[i++ % 4]);
    frames.Frame();
  }
  state.counters["shown"] = frames.Shown();
}
BENCHMARK(BM_NodesPanelFrameWhileTyping)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
