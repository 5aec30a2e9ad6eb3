#include "net/quick_checks.h"

#include <algorithm>

namespace velmora {

QuickChecks::QuickChecks(DoctorOptions base) : base_(std::move(base)), pool_(std::make_unique<WorkerPool>(kParallel)) {
  base_.network_only = true;
  base_.on_stage = nullptr;
  // One TLS time-out bounds the whole check: the lookup and the connect share it, and a silent
  // ClientHello ends the check without the second one (the time is gone).
  base_.tls_timeout_ms = std::min(base_.tls_timeout_ms, kCheckBoundMs);
  base_.total_timeout_ms = std::min(base_.total_timeout_ms, base_.tls_timeout_ms);
  base_.connect_timeout_ms = std::min(base_.connect_timeout_ms, base_.tls_timeout_ms);
}

QuickChecks::~QuickChecks() {
  Cancel();
  pool_.reset();  // the queued checks see the stop and return at once; then the threads join
}

void QuickChecks::Check(std::string key, const Settings& settings, Done done) {
  std::stop_token stop;
  std::shared_ptr<const Settings> shared;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop = stop_.get_token();
    // The checks of one run share one copy of the settings: a run over a long list of silent
    // nodes queues one check per node.
    if (!settings_ || !(*settings_ == settings)) settings_ = std::make_shared<const Settings>(settings);
    shared = settings_;
  }
  pool_->Post([this, key = std::move(key), settings = std::move(shared), done = std::move(done), stop] {
    if (stop.stop_requested()) return;
    const DoctorReport report = DiagnoseNode(key, *settings, PingContext{}, stop, base_);
    if (!stop.stop_requested() && done) done(key, report);
  });
}

void QuickChecks::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_.request_stop();
  stop_ = std::stop_source();
}

}  // namespace velmora
