// RealDelayPing: an HTTP request through a short-lived core that connects through the node, so
// the whole proxy chain is timed; its probe port counter; and the tunnel probe ProbeThroughProxy.
#include <algorithm>
#include <atomic>
#include <chrono>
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
};

void RealDelayPing::StartGroup(const std::vector<std::optional<ParsedNode>>& nodes, const std::vector<size_t>& group,
                               const PingReport& report, std::stop_token stop,
                               std::vector<std::unique_ptr<ServingBatch>>& serving) {
  if (group.empty() || stop.stop_requested()) return;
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
  if (batch->entries.empty()) return;

  batch->config = context_.probe_dir / ("probe_batch_" + std::to_string(batch->entries.front().port) + ".json");
  const std::string text =
      BuildProbeBatchConfig(batch->entries).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::error_code ec;
  if (!WriteProbeFile(batch->config, text)) {
    std::filesystem::remove(batch->config, ec);
    for (size_t i : batch->members) report(i, -1);
    return;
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
    serving.push_back(std::move(batch));
    return;
  }
  batch->core.Stop();
  std::filesystem::remove(batch->config, ec);
  if (stop.stop_requested()) return;
  const std::vector<size_t> members = std::move(batch->members);
  if (refused && members.size() > 1) {
    // One bad node must not cost the others their result: each half gets a core of its own.
    const size_t half = members.size() / 2;
    if (context_.log) {
      context_.log("Ядро замера отклонило пакет из " + std::to_string(members.size()) + " узлов: делю на " +
                   std::to_string(half) + " и " + std::to_string(members.size() - half));
    }
    StartGroup(nodes, std::vector<size_t>(members.begin(), members.begin() + static_cast<long>(half)), report, stop,
               serving);
    StartGroup(nodes, std::vector<size_t>(members.begin() + static_cast<long>(half), members.end()), report, stop,
               serving);
  } else {
    // Not started, refused as a single node, or never ready: no answer from these nodes.
    for (size_t i : members) report(i, -1);
  }
}

void RealDelayPing::MeasureGroup(const std::vector<std::optional<ParsedNode>>& nodes, const std::vector<size_t>& group,
                                 const PingReport& report, std::stop_token stop) {
  // First every part of the group that a core takes is serving (halving where one refuses),
  // then all their nodes are measured together, so silent nodes of different parts wait out
  // their time-outs side by side.
  std::vector<std::unique_ptr<ServingBatch>> serving;
  StartGroup(nodes, group, report, stop, serving);
  std::vector<std::pair<const ServingBatch*, size_t>> work;
  for (const auto& batch : serving) {
    for (size_t k = 0; k < batch->entries.size(); ++k) work.emplace_back(batch.get(), k);
  }
  if (!work.empty() && !stop.stop_requested()) {
    const std::string url = TestUrlAt(CurrentEndpoints(), context_.url_target).url;
    std::atomic<size_t> next{0};
    auto worker = [&] {
      for (size_t w = next++; w < work.size() && !stop.stop_requested(); w = next++) {
        const auto& [batch, k] = work[w];
        const int latency = MeasureUrlLatency(url, LocalProxy(batch->entries[k].port), kRealDelayTimeoutMs, stop);
        if (!stop.stop_requested()) report(batch->members[k], latency);
      }
    };
    std::vector<std::jthread> threads;
    const size_t count = std::min(work.size(), kRealDelayBatchInFlight);
    for (size_t t = 1; t < count; ++t) threads.emplace_back(worker);
    worker();
  }  // the threads are joined before the cores stop
  for (const auto& batch : serving) {
    batch->core.Stop();
    std::error_code ec;
    std::filesystem::remove(batch->config, ec);
  }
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
