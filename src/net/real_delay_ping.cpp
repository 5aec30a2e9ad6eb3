// RealDelayPing: an HTTP request through a short-lived core that connects through the node, so
// the whole proxy chain is timed; its probe port counter; and the tunnel probe ProbeThroughProxy.
#include <algorithm>
#include <cctype>
#include <cstdlib>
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
#include "keys/core_diagnostics.h"
#include "keys/key_secrets.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/ping.h"

namespace velmora {
namespace {

constexpr int kProbePortTries = 400;
constexpr int kReadyBoundMs = 1500;
constexpr int kReadyPollMs = 5;
constexpr uint32_t kRealDelayTimeoutMs = 2000;

std::string LocalProxy(int port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

namespace {

std::mutex probe_port_mutex;
int probe_port_counter = 0;

// Under probe_port_mutex: the next free port of the plan's range, or 0 after kProbePortTries
// taken ones (or once round a smaller range). A counter outside the range starts at its first.
int NextFreeInRange(const LocalPortPlan& plan) {
  const int tries = std::min(kProbePortTries, plan.probe_last - plan.probe_first + 1);
  for (int i = 0; i < tries; ++i) {
    if (probe_port_counter < plan.probe_first || probe_port_counter > plan.probe_last) {
      probe_port_counter = plan.probe_first;
    }
    int candidate = probe_port_counter;
    probe_port_counter = probe_port_counter + 1 > plan.probe_last ? plan.probe_first : probe_port_counter + 1;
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

// A refusal line is looked at up to this length.
constexpr size_t kRefusalLineLimit = 4096;
// Suspects of a refused document up to this many are each tried alone at once.
constexpr size_t kSuspectsTriedAlone = 8;

// Which entries of a refused batch document the core's last line points at: those whose tag
// ("proxy-N") it names, else those whose outbound holds, as a value, what follows the line's last
// ": " or " > " (the stand-in core names the bad value: "unknown cipher method: rc4-md5").
// Empty when it points at nothing.
std::vector<size_t> RefusalSuspects(const std::string& line, const nlohmann::json& document) {
  std::vector<size_t> suspects;
  const auto outbounds = document.find("outbounds");
  if (outbounds == document.end() || !outbounds->is_array()) return suspects;
  std::vector<const nlohmann::json*> by_entry;  // by_entry[k]: the outbound tagged "proxy-k"
  for (const nlohmann::json& outbound : *outbounds) {
    const std::string tag = outbound.value("tag", "");
    if (tag.rfind("proxy-", 0) != 0) continue;
    const size_t k = static_cast<size_t>(std::strtoul(tag.c_str() + 6, nullptr, 10));
    if (k >= by_entry.size()) by_entry.resize(k + 1, nullptr);
    by_entry[k] = &outbound;
  }
  for (size_t at = line.find("proxy-"); at != std::string::npos; at = line.find("proxy-", at + 1)) {
    size_t end = at + 6;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (end == at + 6 || (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '-'))) {
      continue;
    }
    const size_t k = static_cast<size_t>(std::strtoul(line.c_str() + at + 6, nullptr, 10));
    if (k < by_entry.size() && by_entry[k] != nullptr &&
        std::find(suspects.begin(), suspects.end(), k) == suspects.end()) {
      suspects.push_back(k);
    }
  }
  if (!suspects.empty()) return suspects;
  const size_t colon = line.rfind(": ");
  const size_t arrow = line.rfind(" > ");
  size_t from = 0;
  if (colon != std::string::npos) from = colon + 2;
  if (arrow != std::string::npos && arrow + 3 > from) from = arrow + 3;
  std::string value = line.substr(from);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  if (from == 0 || value.empty()) return suspects;
  const std::string quoted = nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (size_t k = 0; k < by_entry.size(); ++k) {
    if (by_entry[k] == nullptr) continue;
    if (by_entry[k]->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).find(quoted) != std::string::npos) {
      suspects.push_back(k);
    }
  }
  return suspects;
}

// The parts a refused group is tried again in. Named suspects go apart from the rest (each alone
// when there are few); with no suspects, or only suspects, the group is halved.
std::vector<std::vector<size_t>> SplitRefused(const std::vector<size_t>& members, const std::vector<size_t>& suspects) {
  std::vector<std::vector<size_t>> parts;
  const bool all_suspect = suspects.size() == members.size();
  if (!suspects.empty() && (!all_suspect || members.size() <= kSuspectsTriedAlone)) {
    if (suspects.size() <= kSuspectsTriedAlone) {
      for (size_t i : suspects) parts.push_back({i});
    } else {
      parts.push_back(suspects);
    }
    std::vector<size_t> rest;
    for (size_t i : members) {
      if (std::find(suspects.begin(), suspects.end(), i) == suspects.end()) rest.push_back(i);
    }
    if (!rest.empty()) parts.push_back(std::move(rest));
    return parts;
  }
  const size_t half = members.size() / 2;
  parts.emplace_back(members.begin(), members.begin() + static_cast<long>(half));
  parts.emplace_back(members.begin() + static_cast<long>(half), members.end());
  return parts;
}

}  // namespace

int NextProbePort(const LocalPortPlan& plan) {
  std::lock_guard<std::mutex> lock(probe_port_mutex);
  const int port = NextFreeInRange(plan);
  return port != 0 ? port : FindFreeLocalPort(plan.probe_fallback, 0);
}

int NextProbePortInRange(const LocalPortPlan& plan) {
  std::lock_guard<std::mutex> lock(probe_port_mutex);
  return NextFreeInRange(plan);
}

int RealDelayPing::Measure(const PingTarget& target, std::stop_token stop) {
  Message error;
  std::optional<ParsedNode> node = ParseKey(target.url, error);
  if (!node) return -1;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(context_.core_path, ec)) return -1;

  const int port = NextProbePort(context_.ports);
  if (port <= 0) return -1;
  const std::filesystem::path config = context_.probe_dir / ("probe_single_" + std::to_string(port) + ".json");
  // The file holds the node's credentials: written private to the user.
  std::string text = BuildProbeConfig(*node, port).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  int result = -1;
  if (!stop.stop_requested() && WriteProbeFile(config, text)) {
    CoreProcess core;
    Message start_error;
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
    Message error;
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
  MeasureGroup(targets, nodes, batch, report, stop);
}

// A batch core that took its document and serves every port of it.
struct RealDelayPing::ServingBatch {
  // The core's last line, written on its reader thread and read only after Stop has joined that
  // thread; declared before the core so that it outlives the core's reader.
  std::string last_line;
  CoreProcess core;
  std::filesystem::path config;
  std::vector<ProbeBatchEntry> entries;
  std::vector<size_t> members;  // entries[k] measures node members[k]
  size_t unfinished = 0;        // measurements posted and not yet ended, under BatchRun::mutex
};

// What the threads of one batch measurement share: how many of its cores are starting now.
struct RealDelayPing::BatchRun {
  std::string url;  // the test URL every node of the batch is measured with
  const std::vector<PingTarget>* targets = nullptr;  // the batch's, indexed like its nodes
  std::mutex mutex;
  std::condition_variable_any changed;
  int starting = 0;
};

RealDelayPing::StartOutcome RealDelayPing::StartPart(const std::vector<std::optional<ParsedNode>>& nodes,
                                                     const std::vector<size_t>& group, const PingReport& report,
                                                     std::stop_token stop) {
  StartOutcome outcome;
  auto batch = std::make_unique<ServingBatch>();
  for (size_t i : group) {
    const int port = NextProbePortInRange(context_.ports);
    if (port <= 0) {
      report(i, -1);  // the probe range is used up
      continue;
    }
    batch->entries.push_back(ProbeBatchEntry{&*nodes[i], port});
    batch->members.push_back(i);
  }
  if (batch->entries.empty()) return outcome;

  batch->config = context_.probe_dir / ("probe_batch_" + std::to_string(batch->entries.front().port) + ".json");
  const nlohmann::json document = BuildProbeBatchConfig(batch->entries);
  const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::error_code ec;
  if (!WriteProbeFile(batch->config, text)) {
    std::filesystem::remove(batch->config, ec);
    outcome.failed = std::move(batch->members);
    return outcome;
  }
  Message start_error;
  // The core's last line says why it refused a document.
  const bool started = batch->core.Start(
      context_.core_path, batch->config, false,
      [sink = &batch->last_line](const std::string& line) { *sink = line.substr(0, kRefusalLineLimit); }, start_error);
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
    for (size_t k : RefusalSuspects(batch->last_line, document)) outcome.suspects.push_back(batch->members[k]);
    outcome.refused = std::move(batch->members);
  } else {
    // Not started, refused as a single node, or never ready: no answer from these nodes.
    outcome.refused_alone = refused;
    if (refused) outcome.refusal = std::move(batch->last_line);
    outcome.failed = std::move(batch->members);
  }
  return outcome;
}

void RealDelayPing::ServePart(BatchRun& run, const std::vector<std::optional<ParsedNode>>& nodes,
                              const std::vector<size_t>& group, const PingReport& report, std::stop_token stop) {
  std::unique_lock<std::mutex> lock(run.mutex);
  run.changed.wait(lock, stop, [&] { return run.starting < kRealDelayParallelStarts; });
  if (stop.stop_requested()) return;
  ++run.starting;
  lock.unlock();
  StartOutcome outcome = StartPart(nodes, group, report, stop);
  lock.lock();
  --run.starting;
  run.changed.notify_all();

  if (outcome.serving) {
    // This thread started the core and owns it (a core dies with the thread that started it):
    // the pool's threads measure its nodes, and it stops the core once every one has ended. A
    // measurement that sees the stop ends at once, so this wait is short after a stop too.
    ServingBatch& batch = *outcome.serving;
    batch.unfinished = batch.entries.size();
    lock.unlock();
    for (size_t k = 0; k < batch.entries.size(); ++k) {
      pool_.Post([&run, &batch, &report, k, stop] {
        if (!stop.stop_requested()) {
          const int latency =
              MeasureUrlLatency(run.url, LocalProxy(batch.entries[k].port), kRealDelayTimeoutMs, stop);
          if (!stop.stop_requested()) report(batch.members[k], latency);
        }
        std::lock_guard<std::mutex> guard(run.mutex);
        if (--batch.unfinished == 0) run.changed.notify_all();
      });
    }
    lock.lock();
    run.changed.wait(lock, [&] { return batch.unfinished == 0; });
    lock.unlock();
    batch.core.Stop();
    std::error_code ec;
    std::filesystem::remove(batch.config, ec);
    return;
  }
  if (!outcome.refused.empty() && !stop.stop_requested()) {
    // One bad node must not cost the others their result: each part gets a core of its own, and
    // the parts start at once.
    const std::vector<std::vector<size_t>> parts = SplitRefused(outcome.refused, outcome.suspects);
    lock.unlock();
    if (context_.log) {
      // "3, 4 and 5": the sizes but the last joined by commas, the last by the language's "and".
      std::string first;
      for (size_t p = 0; p + 1 < parts.size(); ++p) first += (p > 0 ? ", " : "") + std::to_string(parts[p].size());
      const std::string last = std::to_string(parts.back().size());
      const Message sizes = parts.size() > 1 ? Message(TextId::ListAnd, first, last) : Message(last);
      context_.log(Message(TextId::ProbeBatchRefused, outcome.refused.size(), sizes));
    }
    std::vector<std::jthread> others;
    for (size_t p = 0; p + 1 < parts.size(); ++p) {
      others.emplace_back([&, p] { ServePart(run, nodes, parts[p], report, stop); });
    }
    ServePart(run, nodes, parts.back(), report, stop);
    return;  // `others` are joined here
  }
  lock.unlock();
  if (stop.stop_requested()) return;
  if (outcome.refused_alone && context_.refused && run.targets != nullptr) {
    // A node alone that the core still refuses: the core's words are its reason.
    for (size_t i : outcome.failed) {
      context_.refused((*run.targets)[i].url, ExplainCoreError(WithoutSecrets(outcome.refusal, *nodes[i])));
    }
  }
  for (size_t i : outcome.failed) report(i, -1);
}

void RealDelayPing::MeasureGroup(const std::vector<PingTarget>& targets,
                                 const std::vector<std::optional<ParsedNode>>& nodes, const std::vector<size_t>& group,
                                 const PingReport& report, std::stop_token stop) {
  if (group.empty() || stop.stop_requested()) return;
  // This thread brings the group's core up and owns it; the parts of a refused group get threads
  // of their own. The nodes of every core that serves go to the pool as soon as it serves, so
  // silent nodes of different parts wait out their time-outs side by side, also while other
  // parts are still being split.
  BatchRun run;
  run.url = TestUrlAt(CurrentEndpoints(), context_.url_target).url;
  run.targets = &targets;
  ServePart(run, nodes, group, report, stop);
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
