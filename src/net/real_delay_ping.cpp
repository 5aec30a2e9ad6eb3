// RealDelayPing: an HTTP request through a short-lived core that connects through the node, so
// the whole proxy chain is timed; its probe port counter; and the tunnel probe ProbeThroughProxy.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/core_process.h"
#include "core/local_ports.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/ping.h"

namespace velmora {
namespace {

constexpr int kProbePortFirst = 21080;
constexpr int kProbePortLast = 22980;
constexpr int kProbePortTries = 400;
constexpr int kProbePortFallbackStart = 23000;
constexpr int kReadyBoundMs = 1500;
constexpr int kReadyPollMs = 5;
constexpr uint32_t kRealDelayTimeoutMs = 2000;

std::string LocalProxy(int port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

namespace {

std::mutex probe_port_mutex;
int probe_port_counter = kProbePortFirst;

// Under probe_port_mutex: the next free port of the range, or 0 after kProbePortTries taken ones.
int NextFreeInRange() {
  for (int i = 0; i < kProbePortTries; ++i) {
    int candidate = probe_port_counter;
    probe_port_counter = probe_port_counter + 1 > kProbePortLast ? kProbePortFirst : probe_port_counter + 1;
    if (IsLocalPortFree(candidate)) return candidate;
  }
  return 0;
}

// A probe file is temporary: written private to the user (it holds credentials) and not
// flushed to the disk, since nothing needs it after a crash.
bool WriteProbeFile(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  {
    std::ofstream create(path, std::ios::binary | std::ios::trunc);
    if (!create) return false;
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int NextProbePort() {
  std::lock_guard<std::mutex> lock(probe_port_mutex);
  const int port = NextFreeInRange();
  return port != 0 ? port : FindFreeLocalPort(kProbePortFallbackStart, 0);
}

int NextProbePortInRange() {
  std::lock_guard<std::mutex> lock(probe_port_mutex);
  return NextFreeInRange();
}

int RealDelayPing::Measure(const PingTarget& target, std::stop_token stop) {
  std::string error;
  std::optional<ParsedNode> node = ParseKey(target.url, error);
  if (!node) return -1;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(context_.core_path, ec)) return -1;

  const int port = NextProbePort();
  if (port <= 0) return -1;
  const std::filesystem::path config = context_.probe_dir / ("probe_single_" + std::to_string(port) + ".json");
  // The file holds the node's credentials: written private to the user.
  std::string text = BuildProbeConfig(*node, port).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  int result = -1;
  if (!stop.stop_requested() && WriteProbeFile(config, text)) {
    CoreProcess core;
    std::string start_error;
    if (core.Start(context_.core_path, config, false, nullptr, start_error)) {
      // Polled every few milliseconds up to the bound: the probe starts as soon as the core listens.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyBoundMs);
      while (!stop.stop_requested() && core.IsRunning() && !CanConnectLocal(port, kReadyPollMs) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPollMs));
      }
      if (core.IsRunning() && !stop.stop_requested()) {
        const Endpoints endpoints = CurrentEndpoints();
        result = MeasureUrlLatency(TestUrlAt(endpoints, context_.url_target).url, LocalProxy(port), kRealDelayTimeoutMs,
                                   stop);
      }
    }
    core.Stop();
  }
  std::filesystem::remove(config, ec);
  return result;
}

void RealDelayPing::MeasureBatch(const std::vector<PingTarget>& targets, const PingReport& report,
                                 std::stop_token stop) {
  std::vector<std::optional<ParsedNode>> nodes(targets.size());
  std::vector<size_t> batch;
  std::error_code ec;
  const bool have_core = std::filesystem::is_regular_file(context_.core_path, ec);
  for (size_t i = 0; i < targets.size(); ++i) {
    std::string error;
    nodes[i] = have_core ? ParseKey(targets[i].url, error) : std::nullopt;
    if (!nodes[i]) {
      report(i, -1);
    } else if (ProbeBatchable(*nodes[i])) {
      batch.push_back(i);
    } else {
      // A full configuration keeps a core of its own.
      const int latency = Measure(targets[i], stop);
      if (stop.stop_requested()) return;
      report(i, latency);
    }
  }
  MeasureGroup(nodes, batch, report, stop);
}

// A batch core that took its document and serves every port of it.
struct RealDelayPing::ServingBatch {
  CoreProcess core;
  std::filesystem::path config;
  std::vector<ProbeBatchEntry> entries;
  std::vector<size_t> members;  // entries[k] measures node members[k]
  size_t unmeasured = 0;        // nodes not yet measured, under BatchRun::mutex
  size_t busy = 0;              // measurements running on it now, under BatchRun::mutex
};

// What the threads of one batch measurement share: the nodes of serving parts waiting for a
// measurement, and how many parts are still on their way to a core that serves or fails.
struct RealDelayPing::BatchRun {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<std::pair<ServingBatch*, size_t>> work;
  int unsettled = 0;  // parts neither serving nor failed yet
  int starting = 0;   // cores starting right now
};

RealDelayPing::StartOutcome RealDelayPing::StartPart(const std::vector<std::optional<ParsedNode>>& nodes,
                                                     const std::vector<size_t>& group, const PingReport& report,
                                                     std::stop_token stop) {
  StartOutcome outcome;
  auto batch = std::make_unique<ServingBatch>();
  for (size_t i : group) {
    const int port = NextProbePortInRange();
    if (port <= 0) {
      report(i, -1);  // the probe range is used up
      continue;
    }
    batch->entries.push_back(ProbeBatchEntry{&*nodes[i], port});
    batch->members.push_back(i);
  }
  if (batch->entries.empty()) return outcome;

  batch->config = context_.probe_dir / ("probe_batch_" + std::to_string(batch->entries.front().port) + ".json");
  const std::string text =
      BuildProbeBatchConfig(batch->entries).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::error_code ec;
  if (!WriteProbeFile(batch->config, text)) {
    std::filesystem::remove(batch->config, ec);
    outcome.failed = std::move(batch->members);
    return outcome;
  }
  std::string start_error;
  const bool started = batch->core.Start(context_.core_path, batch->config, false, nullptr, start_error);
  // Every inbound must accept before the measurements start; a core that ends meanwhile refused
  // the document.
  size_t ready = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyBoundMs);
  while (started && !stop.stop_requested() && batch->core.IsRunning() && ready < batch->entries.size()) {
    if (CanConnectLocal(batch->entries[ready].port, kReadyPollMs)) {
      ++ready;
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPollMs));
  }
  const bool refused = started && !batch->core.IsRunning();
  if (started && !refused && ready == batch->entries.size() && !stop.stop_requested()) {
    outcome.serving = std::move(batch);
    return outcome;
  }
  batch->core.Stop();
  std::filesystem::remove(batch->config, ec);
  if (stop.stop_requested()) return outcome;
  if (refused && batch->members.size() > 1) {
    outcome.refused = std::move(batch->members);
  } else {
    // Not started, refused as a single node, or never ready: no answer from these nodes.
    outcome.failed = std::move(batch->members);
  }
  return outcome;
}

void RealDelayPing::ServePart(BatchRun& run, const std::vector<std::optional<ParsedNode>>& nodes,
                              const std::vector<size_t>& group, const PingReport& report, std::stop_token stop) {
  std::unique_lock<std::mutex> lock(run.mutex);
  run.changed.wait(lock, stop, [&] { return run.starting < kRealDelayParallelStarts; });
  if (stop.stop_requested()) {
    --run.unsettled;
    run.changed.notify_all();
    return;
  }
  ++run.starting;
  lock.unlock();
  StartOutcome outcome = StartPart(nodes, group, report, stop);
  lock.lock();
  --run.starting;
  run.changed.notify_all();

  if (outcome.serving) {
    // This thread started the core and owns it (a core dies with the thread that started it):
    // it hands the nodes to the measuring threads and stops the core once they are all measured.
    ServingBatch& batch = *outcome.serving;
    batch.unmeasured = batch.entries.size();
    for (size_t k = 0; k < batch.entries.size(); ++k) run.work.emplace_back(&batch, k);
    --run.unsettled;
    run.changed.notify_all();
    run.changed.wait(lock, stop, [&] { return batch.unmeasured == 0; });
    // Stopped early: a measurement still running on this core ends on the stop; wait for it.
    run.changed.wait(lock, [&] { return batch.busy == 0; });
    lock.unlock();
    batch.core.Stop();
    std::error_code ec;
    std::filesystem::remove(batch.config, ec);
    return;
  }
  if (!outcome.refused.empty() && !stop.stop_requested()) {
    // One bad node must not cost the others their result: each half gets a core of its own, and
    // both halves start at once, so finding the bad node costs one start per halving step.
    const std::vector<size_t>& members = outcome.refused;
    const size_t half = members.size() / 2;
    ++run.unsettled;  // two halves take the place of this part
    lock.unlock();
    if (context_.log) {
      context_.log("Ядро замера отклонило пакет из " + std::to_string(members.size()) + " узлов: делю на " +
                   std::to_string(half) + " и " + std::to_string(members.size() - half));
    }
    const std::vector<size_t> first(members.begin(), members.begin() + static_cast<long>(half));
    const std::vector<size_t> second(members.begin() + static_cast<long>(half), members.end());
    std::jthread other([&] { ServePart(run, nodes, first, report, stop); });
    ServePart(run, nodes, second, report, stop);
    return;  // `other` is joined here
  }
  lock.unlock();
  if (!stop.stop_requested()) {
    for (size_t i : outcome.failed) report(i, -1);
  }
  lock.lock();
  --run.unsettled;
  run.changed.notify_all();
}

void RealDelayPing::MeasureGroup(const std::vector<std::optional<ParsedNode>>& nodes, const std::vector<size_t>& group,
                                 const PingReport& report, std::stop_token stop) {
  if (group.empty() || stop.stop_requested()) return;
  // The part threads bring cores up (halving where one refuses); the measuring threads take the
  // nodes of every serving part as soon as it serves, so silent nodes of different parts wait
  // out their time-outs side by side, also while other parts are still being halved.
  BatchRun run;
  run.unsettled = 1;
  std::jthread parts([&] { ServePart(run, nodes, group, report, stop); });
  const std::string url = TestUrlAt(CurrentEndpoints(), context_.url_target).url;
  auto measure = [&] {
    std::unique_lock<std::mutex> lock(run.mutex);
    for (;;) {
      run.changed.wait(lock, stop, [&] { return !run.work.empty() || run.unsettled == 0; });
      if (stop.stop_requested() || run.work.empty()) return;
      const auto [batch, k] = run.work.front();
      run.work.pop_front();
      ++batch->busy;
      lock.unlock();
      const int latency = MeasureUrlLatency(url, LocalProxy(batch->entries[k].port), kRealDelayTimeoutMs, stop);
      if (!stop.stop_requested()) report(batch->members[k], latency);
      lock.lock();
      --batch->busy;
      if (--batch->unmeasured == 0 || batch->busy == 0) run.changed.notify_all();
    }
  };
  std::vector<std::jthread> measurers;
  const size_t count = std::min(group.size(), kRealDelayBatchInFlight);
  for (size_t t = 1; t < count; ++t) measurers.emplace_back(measure);
  measure();
  measurers.clear();  // joined; then `parts` has stopped every core it started
}

int ProbeThroughProxy(int port, int url_target, uint32_t timeout_ms, std::stop_token stop) {
  if (port <= 0 || !CanConnectLocal(port, 20)) return -1;
  const Endpoints endpoints = CurrentEndpoints();
  const int first = url_target == 1 ? 1 : 0;
  for (int index : {first, 1 - first}) {
    if (stop.stop_requested()) return -1;
    int ms = MeasureUrlLatency(endpoints.test_urls[static_cast<size_t>(index)].url, LocalProxy(port), timeout_ms, stop);
    if (ms >= 0) return ms;
  }
  return -1;
}

}  // namespace velmora
