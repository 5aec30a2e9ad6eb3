// The tunnel's traffic figures: the core's counters read on a worker while the window is shown.
#include "app/app.h"

namespace velmora {
namespace {

// A read of loopback answers in a few milliseconds; one that takes longer than a poll's interval
// is given up, so a core that stops answering never piles reads up.
constexpr uint32_t kTrafficReadTimeoutMs = 900;

}  // namespace

void App::PollTraffic() {
  if (tunnel_state != TunnelState::Connected || traffic_read_busy_ || !conn) return;
  const double now = UiNow();
  if (now < next_traffic_read_) return;
  const int port = conn->MetricsPort();
  if (port <= 0) return;  // the document asked for no counters: the figures stay absent
  next_traffic_read_ = now + kTrafficPollSeconds;
  traffic_read_busy_ = true;
  const bool started =
      workers_.Start([app = this, queue = ui_queue, attempt = current_attempt, port](std::stop_token stop) {
        std::optional<CoreTraffic> reading = ReadCoreTraffic(port, kTrafficReadTimeoutMs, stop);
        if (stop.stop_requested()) return;
        queue->Post([app, attempt, reading] { app->ApplyTraffic(attempt, reading); });
      });
  if (!started) traffic_read_busy_ = false;
}

void App::ApplyTraffic(uint64_t attempt, const std::optional<CoreTraffic>& reading) {
  traffic_read_busy_ = false;
  if (attempt != current_attempt || tunnel_state != TunnelState::Connected || !reading) return;
  traffic.Add(*reading, UiNow());
}

}  // namespace velmora
