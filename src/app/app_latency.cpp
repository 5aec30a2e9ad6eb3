// Latency runs: every node measured in parallel by the provider the ping_method setting
// selects, results applied as they arrive, a newer run superseding an older one; the quiet
// re-measurement of the selected node; choosing the fastest node.
#include "app/app.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "keys/share_link.h"

namespace velmora {
namespace {

// The target of a node's key; nullopt when the key does not parse.
std::optional<ParsedNode> ParseNodeKey(std::string_view url) {
  Message error;
  return ParseKey(url, error);
}

PingTarget TargetOf(const ParsedNode& parsed, std::string url) {
  PingTarget target;
  target.host = parsed.address;
  target.port = parsed.port;
  target.udp = parsed.udp;
  target.url = std::move(url);
  return target;
}

}  // namespace

PingContext App::ProbeContext() {
  const std::filesystem::path probe_dir = data_dir / "probe";
  std::error_code ec;
  std::filesystem::create_directories(probe_dir, ec);
  PingContext context;
  context.core_path = conn->CorePath();
  context.probe_dir = probe_dir;
  context.url_target = state.settings.url_target;
  context.ports = conn->Options().ports;
  return context;
}

PingProviderPtr App::MakeProvider(std::function<void(const std::string&, const Message&)> refused) {
  PingContext context = ProbeContext();
  context.log = [events = &log](const Message& line) { events->Log(line); };
  context.refused = std::move(refused);
  return ping_providers_(state.settings.ping_method, context);
}

void App::PingAll() {
  std::vector<size_t> all(state.nodes.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  StartPingRun(all);
}

void App::PingOnPanelOpen(const std::vector<int>& first_rows) {
  if (state.nodes.size() <= panel_measures_all_max_nodes_) {
    PingAll();
    return;
  }
  if (pings_pending > 0) return;  // a run is under way; its results arrive anyway
  const double now = UiNow();
  std::vector<char> queued(state.nodes.size(), 0);
  std::vector<size_t> order;
  auto add = [&](size_t i) {
    if (i >= state.nodes.size() || queued[i]) return;
    queued[i] = 1;
    if (now - state.nodes[i].measured_at > stale_ping_seconds_) order.push_back(i);
  };
  for (const int row : first_rows) add(static_cast<size_t>(row));
  for (size_t i = 0; i < state.nodes.size(); ++i) add(i);
  StartPingRun(order);
}

void App::StartPingRun(const std::vector<size_t>& indices) {
  if (indices.empty()) return;
  // Only the keys are copied here, back to back into one buffer; parsing them is the workers'
  // part, off the interface thread.
  auto jobs = std::make_shared<PackedKeys>();
  size_t bytes = 0;
  for (const size_t i : indices) bytes += state.nodes[i].url.size();
  jobs->text.reserve(bytes);
  jobs->ends.reserve(indices.size());
  for (const size_t i : indices) {
    state.nodes[i].ping = kPingNever;
    jobs->text += state.nodes[i].url;
    jobs->ends.push_back(jobs->text.size());
  }
  ++pings_version;
  if (!PingIndexCurrent()) RebuildPingIndex();
  LaunchPingRun(std::move(jobs));
}

void App::LaunchPingRun(std::shared_ptr<const PackedKeys> jobs) {
  const uint64_t run = ping_generation->fetch_add(1) + 1;
  pings_pending = static_cast<int32_t>(jobs->size());

  PingProviderPtr provider = MakeProvider([run, results = ping_results_, queue = ui_queue, app = this](
                                               const std::string& key, const Message& reason) {
    // Through the results' buffer, so the note is applied before the node's -1 that follows it.
    if (results->Add(PingResult{run, key, kPingFailed, reason})) queue->Post([app] { app->ApplyPingResults(); });
  });
  core_refusals_.clear();
  if (!provider) {
    pings_pending = 0;
    StartHeldQuickChecks();  // no run: what an earlier one found silent is checked now
    return;
  }
  // The run before this one stops now: its measurements in flight end and their probe cores stop.
  ping_run_stop_.request_stop();
  ping_run_stop_ = std::stop_source();
  // A provider that takes batches gets them whole (one core per batch); any other one single nodes.
  auto* batcher = dynamic_cast<IBatchPingProvider*>(provider.get());
  const size_t batch = batcher != nullptr ? std::max<size_t>(batcher->BatchSize(), 1) : 1;
  const size_t units = (jobs->size() + batch - 1) / batch;
  const size_t workers = std::min(static_cast<size_t>(std::max(provider->MaxParallel(), 1)), units);
  auto next = std::make_shared<std::atomic<size_t>>(0);
  for (size_t w = 0; w < workers; ++w) {
    workers_.Start([app = this, run_stop = ping_run_stop_, generation = ping_generation, run, next, jobs, provider,
                    batcher, batch, results = ping_results_, queue = ui_queue](std::stop_token app_stop) mutable {
      // Either the App stopping or a newer run ends this worker.
      std::stop_callback forward(app_stop, [&run_stop] { run_stop.request_stop(); });
      const std::stop_token stop = run_stop.get_token();
      // Results gather in the shared buffer; only the first of a burst posts the task that
      // applies them all in one pass on the interface thread.
      auto post = [&](std::string_view key, int latency) {
        if (results->Add(PingResult{run, std::string(key), latency, std::nullopt})) {
          queue->Post([app] { app->ApplyPingResults(); });
        }
      };
      while (!stop.stop_requested() && generation->load() == run) {
        const size_t first = next->fetch_add(1) * batch;
        if (first >= jobs->size()) break;
        const size_t last = std::min(first + batch, jobs->size());
        std::vector<PingTarget> targets;
        std::vector<size_t> owners;  // targets[k] is the target of (*jobs)[owners[k]]
        for (size_t index = first; index < last; ++index) {
          const std::string_view key = (*jobs)[index];
          const std::optional<ParsedNode> parsed = ParseNodeKey(key);
          if (parsed && (!parsed->address.empty() || parsed->is_full_config)) {
            targets.push_back(TargetOf(*parsed, std::string(key)));
            owners.push_back(index);
          } else {
            post(key, kPingFailed);  // not measurable: -1 without a measurement
          }
        }
        if (batcher != nullptr) {
          batcher->MeasureBatch(targets, [&](size_t k, int latency) { post((*jobs)[owners[k]], latency); }, stop);
        } else {
          for (size_t k = 0; k < targets.size() && !stop.stop_requested(); ++k) {
            const int latency = provider->Measure(targets[k], stop);
            if (!stop.stop_requested()) post((*jobs)[owners[k]], latency);
          }
        }
        if (stop.stop_requested()) break;
      }
    });
  }
}

bool App::PingResultBuffer::Add(PingResult result) {
  std::lock_guard<std::mutex> lock(mutex);
  items.push_back(std::move(result));
  return items.size() == 1;
}

std::vector<App::PingResult> App::PingResultBuffer::Take() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<PingResult> taken;
  taken.swap(items);
  return taken;
}

void App::RebuildPingIndex() {
  ping_index_ = PingIndexOf(state.nodes);
  ping_index_size_ = state.nodes.size();
  ping_index_version_ = nodes_version;
}

bool App::PingIndexCurrent() const {
  return ping_index_size_ == state.nodes.size() && ping_index_version_ == nodes_version;
}

namespace {

// The sorted (hash of the key, position) pairs of count keys; key_at(i) gives the i-th. A string
// and its view hash alike, so an index made from packed keys holds for the nodes.
template <typename KeyAt>
std::vector<std::pair<size_t, uint32_t>> SortedKeyHashes(size_t count, const KeyAt& key_at) {
  std::vector<std::pair<size_t, uint32_t>> index;
  index.reserve(count);
  const std::hash<std::string_view> hash;
  for (size_t i = 0; i < count; ++i) index.emplace_back(hash(key_at(i)), static_cast<uint32_t>(i));
  std::sort(index.begin(), index.end());
  return index;
}

}  // namespace

std::vector<std::pair<size_t, uint32_t>> App::PingIndexOf(const std::vector<Node>& nodes) {
  return SortedKeyHashes(nodes.size(), [&](size_t i) { return std::string_view(nodes[i].url); });
}

std::vector<std::pair<size_t, uint32_t>> App::PingIndexOf(const PackedKeys& keys) {
  return SortedKeyHashes(keys.size(), [&](size_t i) { return keys[i]; });
}

std::shared_ptr<App::PackedKeys> App::PackedKeysOf(const std::vector<Node>& nodes) {
  auto keys = std::make_shared<PackedKeys>();
  size_t bytes = 0;
  for (const Node& node : nodes) bytes += node.url.size();
  keys->text.reserve(bytes);
  keys->ends.reserve(nodes.size());
  for (const Node& node : nodes) {
    keys->text += node.url;
    keys->ends.push_back(keys->text.size());
  }
  return keys;
}

bool App::SetNodePing(const std::string& url, int latency) {
  // The index holds between list edits; an edit (a node deleted, moved or replaced) shows as a
  // changed length or an entry that names another key, and costs one rebuild. After a rebuild
  // an entry naming another key is a collision of hashes, and is passed over.
  const size_t hash = std::hash<std::string>{}(url);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (ping_index_size_ == state.nodes.size()) {
      const auto first = std::lower_bound(ping_index_.begin(), ping_index_.end(), hash,
                                          [](const auto& entry, size_t h) { return entry.first < h; });
      bool found = false, foreign = false;
      for (auto it = first; it != ping_index_.end() && it->first == hash; ++it) {
        (state.nodes[it->second].url == url ? found : foreign) = true;
      }
      if (!foreign || attempt == 1) {
        if (!found) return false;  // the key is not in the list (any more): the result is dropped
        const double now = UiNow();
        for (auto it = first; it != ping_index_.end() && it->first == hash; ++it) {
          Node& node = state.nodes[it->second];
          if (node.url != url) continue;
          node.ping = latency;
          node.measured_at = now;
        }
        // A new measurement: what the quick check said of the last one no longer holds.
        node_verdicts.erase(url);
        verdict_waits_.erase(url);
        held_checks_.erase(url);
        ++pings_version;
        return true;
      }
    }
    RebuildPingIndex();
  }
  return false;
}

void App::ApplyPingResults() {
  const uint64_t current = ping_generation->load();
  bool finished = false;
  for (const PingResult& result : ping_results_->Take()) {
    if (result.run != current || pings_pending <= 0) continue;
    if (result.refusal) {
      core_refusals_[result.url] = *result.refusal;
      continue;
    }
    if (SetNodePing(result.url, result.latency) && result.latency < 0) {
      // The core's own words say more than the network steps could: no quick check for it.
      if (const auto refusal = core_refusals_.find(result.url); refusal != core_refusals_.end()) {
        node_verdicts[result.url] = Message(TextId::BadgeCoreRefusedWhy, std::move(refusal->second));
        core_refusals_.erase(refusal);
      } else {
        HoldQuickCheck(result.url);
      }
    }
    if (--pings_pending <= 0) {
      pings_pending = 0;
      finished = true;
    }
  }
  // One save per run, when its last result is in; the silent nodes' checks start then.
  if (!finished) return;
  StartHeldQuickChecks();
  if (select_best_after_pings_) {
    // A refresh took the selected node away: the fastest one takes its place.
    select_best_after_pings_ = false;
    if (const std::optional<size_t> best = FastestNode(state.nodes)) state.selected_url = state.nodes[*best].url;
  }
  SaveState();
}

void App::PingSelectedQuiet() {
  if (screen != Screen::kTunnel || tunnel_state != TunnelState::Idle || pings_pending > 0) return;
  const Node* node = SelectedNode();
  if (node == nullptr) return;
  const std::optional<ParsedNode> parsed = ParseNodeKey(node->url);
  if (!parsed) return;
  PingProviderPtr provider = MakeProvider();
  if (!provider) return;
  workers_.Start([app = this, provider, target = TargetOf(*parsed, node->url), queue = ui_queue](std::stop_token stop) {
    const int latency = provider->Measure(target, stop);
    if (stop.stop_requested()) return;
    queue->Post([app, url = target.url, latency] { app->SetNodePing(url, latency); });
  });
}

void App::SelectBestNode() {
  if (const std::optional<size_t> best = FastestNode(state.nodes)) {
    const int32_t ping = state.nodes[*best].ping;
    SelectNode(static_cast<int32_t>(*best));
    ShowToast(Message(TextId::BestNodeToast, ping));
    nodes_open = false;
    if (tunnel_state == TunnelState::Connected) Connect();
    return;
  }
  ShowToast(Message(TextId::MeasuringLatency));
  PingAll();
}

}  // namespace velmora
