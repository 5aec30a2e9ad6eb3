// Latency runs: every node measured in parallel by the provider the ping_method setting
// selects, results applied as they arrive, a newer run superseding an older one; the quiet
// re-measurement of the selected node; choosing the fastest node.
#include "app/app.h"

#include <algorithm>
#include <system_error>

#include "keys/share_link.h"

namespace velmora {
namespace {

struct PingJob {
  std::string key;
  PingTarget target;
  bool measurable = false;
};

// The target of a node's key; nullopt when the key does not parse.
std::optional<ParsedNode> ParseNodeKey(const std::string& url) {
  std::string error;
  return ParseKey(url, error);
}

PingTarget TargetOf(const ParsedNode& parsed, const std::string& url) {
  PingTarget target;
  target.host = parsed.address;
  target.port = parsed.port;
  target.udp = parsed.udp;
  target.url = url;
  return target;
}

}  // namespace

PingProviderPtr App::MakeProvider() {
  const std::filesystem::path probe_dir = data_dir / "probe";
  std::error_code ec;
  std::filesystem::create_directories(probe_dir, ec);
  PingContext context;
  context.core_path = conn->CorePath();
  context.probe_dir = probe_dir;
  context.url_target = state.settings.url_target;
  return ping_providers_(state.settings.ping_method, context);
}

void App::PingAll() {
  if (state.nodes.empty()) return;
  const uint64_t run = ping_generation->fetch_add(1) + 1;

  auto jobs = std::make_shared<std::vector<PingJob>>();
  jobs->reserve(state.nodes.size());
  for (Node& node : state.nodes) {
    node.ping = kPingNever;
    PingJob job;
    job.key = node.url;
    job.target.url = node.url;
    if (const std::optional<ParsedNode> parsed = ParseNodeKey(node.url)) {
      job.target = TargetOf(*parsed, node.url);
      job.measurable = !parsed->address.empty() || parsed->is_full_config;
    }
    jobs->push_back(std::move(job));
  }
  pings_pending = static_cast<int32_t>(jobs->size());

  PingProviderPtr provider = MakeProvider();
  if (!provider) {
    pings_pending = 0;
    return;
  }
  // The run before this one stops now: its measurements in flight end and their probe cores stop.
  ping_run_stop_.request_stop();
  ping_run_stop_ = std::stop_source();
  const size_t workers = std::min(static_cast<size_t>(std::max(provider->MaxParallel(), 1)), jobs->size());
  auto next = std::make_shared<std::atomic<size_t>>(0);
  for (size_t w = 0; w < workers; ++w) {
    workers_.Start([app = this, run_stop = ping_run_stop_, generation = ping_generation, run, next, jobs, provider,
                    queue = ui_queue](std::stop_token app_stop) mutable {
      // Either the App stopping or a newer run ends this worker.
      std::stop_callback forward(app_stop, [&run_stop] { run_stop.request_stop(); });
      const std::stop_token stop = run_stop.get_token();
      while (!stop.stop_requested() && generation->load() == run) {
        const size_t index = next->fetch_add(1);
        if (index >= jobs->size()) break;
        const PingJob& job = (*jobs)[index];
        const int latency = job.measurable ? provider->Measure(job.target, stop) : kPingFailed;
        if (stop.stop_requested()) break;
        queue->Post([app, run, key = job.key, latency] { app->ApplyPingResult(run, key, latency); });
      }
    });
  }
}

void App::ApplyPingResult(uint64_t run, const std::string& url, int latency) {
  if (ping_generation->load() != run) return;
  for (Node& node : state.nodes) {
    if (node.url == url) node.ping = latency;
  }
  if (--pings_pending <= 0) {
    pings_pending = 0;
    SaveState();
  }
}

void App::PingSelectedQuiet() {
  if (screen != 1 || tunnel_state != TunnelState::Idle || pings_pending > 0) return;
  const Node* node = SelectedNode();
  if (node == nullptr) return;
  const std::optional<ParsedNode> parsed = ParseNodeKey(node->url);
  if (!parsed) return;
  PingProviderPtr provider = MakeProvider();
  if (!provider) return;
  workers_.Start([app = this, provider, target = TargetOf(*parsed, node->url), queue = ui_queue](std::stop_token stop) {
    const int latency = provider->Measure(target, stop);
    if (stop.stop_requested()) return;
    queue->Post([app, url = target.url, latency] {
      for (Node& n : app->state.nodes) {
        if (n.url == url) n.ping = latency;
      }
    });
  });
}

void App::SelectBestNode() {
  if (const std::optional<size_t> best = FastestNode(state.nodes)) {
    const int32_t ping = state.nodes[*best].ping;
    SelectNode(static_cast<int32_t>(*best));
    ShowToast((IsEnglish() ? "Best node: " : "Лучший узел: ") + std::to_string(ping) + " ms");
    nodes_open = false;
    if (tunnel_state == TunnelState::Connected) Connect();
    return;
  }
  ShowToast(IsEnglish() ? "Measuring latency..." : "Замеряю задержку узлов...");
  PingAll();
}

}  // namespace velmora
