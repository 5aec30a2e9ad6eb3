// The client's heap with a long stored list: at rest after the start and a latency run over every
// node (per node, above the keys' own text), and the peak while the stored file loads (against
// the file's size). The heap is counted by replacing the global operator new and delete of this
// executable, so every allocation of the client's own code and its containers is seen.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/servers_store.h"
#include "bench_support.h"
#include "support/test_paths.h"

namespace {

// Counting is on only inside the heap benchmark, so that the others pay one relaxed load per
// allocation; a block allocated while it was off carries size 0 and is not counted when freed.
std::atomic<bool> g_counting{false};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

// Each block carries its size in front, so that delete knows what it frees.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  const bool counted = g_counting.load(std::memory_order_relaxed);
  *static_cast<size_t*>(block) = counted ? size : 0;
  if (!counted) return static_cast<char*>(block) + kHeader;
  const long long live = g_live.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
  long long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Release(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(static_cast<long long>(*static_cast<size_t*>(block)));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace velmora {
namespace {

// Answers at once: with a latency, or as a node that refuses would (then the node's quick check
// runs, through a resolver that finds no name, and its verdict is kept).
class InstantPing : public IPingProvider {
 public:
  explicit InstantPing(int latency) : latency_(latency) {}
  int Measure(const PingTarget&, std::stop_token) override { return latency_; }
  int MaxParallel() const override { return 4; }

 private:
  int latency_;
};

std::string LongListDocument(int count, size_t& keys_bytes) {
  StoredState state;
  state.nodes = bench::LargeList(count);
  keys_bytes = 0;
  for (const Node& node : state.nodes) keys_bytes += node.url.size();
  return CompactServersText(state);
}

// range(0) nodes; range(1) 1 when every node answers, 0 when none does.
void BM_HeapWithLongList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int latency = state.range(1) != 0 ? 50 : -1;
  test::TempDir dir;
  size_t keys_bytes = 0;
  const std::string document = LongListDocument(count, keys_bytes);
  test::WriteFileBytes(dir / "servers.json", document);
  g_counting.store(true);
  for (auto _ : state) {
    const long long before = g_live.load();
    g_peak.store(before);
    AppOptions options;
    options.exe_dir = dir.path();
    options.data_dir = dir.path();
    options.start_background_work = false;
    options.system.is_autostart_enabled = [] { return false; };
    options.ping_providers = [latency](std::string_view, const PingContext&) -> PingProviderPtr {
      return std::make_shared<InstantPing>(latency);
    };
    options.doctor = test::LoopbackDoctor();
    App app(nullptr, 1.0f, Fonts{}, false, std::move(options));
    const long long load_peak = g_peak.load() - before;
    app.PingAll();
    while (app.pings_pending > 0 || app.QuickChecksPending() > 0) {
      app.ui_queue->Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    app.FlushSaves();
    app.ui_queue->Drain();
    std::this_thread::sleep_for(std::chrono::seconds(6));  // the writer lets its spare buffers go
    const long long at_rest = g_live.load() - before;
    state.counters["heap_per_node_above_keys"] =
        static_cast<double>(at_rest - static_cast<long long>(keys_bytes)) / count;
    state.counters["load_peak_over_file"] = static_cast<double>(load_peak) / static_cast<double>(document.size());
    state.counters["file_MB"] = static_cast<double>(document.size()) / 1e6;
    app.Shutdown();
  }
  g_counting.store(false);
}
BENCHMARK(BM_HeapWithLongList)->Args({100000, 1})->Args({100000, 0})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
