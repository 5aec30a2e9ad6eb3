// App's side of the core card: gathering what the core found offers, and the get / update /
// roll-back / data-file jobs. Workers get copies and post closures; only the closures change App.
#include "app/app.h"

#include "base/path_text.h"
#include "net/endpoints.h"
#include "core/local_ports.h"
#include "keys/core_version.h"

namespace velmora {

// Gathers the card on a worker and swaps it in whole on the interface thread. The flag takes the
// result of Start, so a refused start leaves the next refresh free to try, while a call made
// during a running search is dropped.
void App::RefreshCoreCard() {
  if (core_card_loading || shutdown_done_) return;
  const CoreSearch search = conn->Search();
  core_card_loading = workers_.Start([app = this, queue = ui_queue, search, dir = data_dir](std::stop_token stop) {
    CoreCard card;
    card.loaded = true;
    card.path = search.Find();
    if (!card.path.empty()) {
      const CoreCapabilities caps = CheckCoreCapabilities(card.path, dir);
      card.version = caps.version ? CoreVersionText(caps.version) : "";
      card.allow_insecure = caps.accepts_allow_insecure;
      card.features = CoreVersionFeatures(caps.version);
      card.data_files = FindCoreDataFiles(card.path);
      card.tun_rights = IsRunningAsAdmin(card.path);
    }
    // With an error code given, a path that does not exist makes both checks below answer false
    // instead of throwing on the worker.
    std::error_code ec;
    card.installed_here = !card.path.empty() && std::filesystem::equivalent(card.path, InstalledCorePath(dir), ec);
    card.has_previous = std::filesystem::is_regular_file(dir / kPreviousCoreFolderName / CoreFileName(), ec);
    if (stop.stop_requested()) return;
    queue->Post([app, card = std::move(card)] {
      app->core_card = card;
      app->core_card_loading = false;
    });
  });
}

// Returns true only when a worker has taken the job. One job runs at a time: core_job stays set
// until ApplyCoreJobResult clears it.
bool App::StartCoreJob(CoreJob job) {
  if (core_job != CoreJob::None || job == CoreJob::None || shutdown_done_) return false;
  CoreFetchOptions options;
  options.data_dir = data_dir;
  options.manifest_url = CurrentEndpoints().manifest_url;
  options.config_document = data_dir / kCoreConfigFileName;
  const int port = conn->ActivePort();
  if (job == CoreJob::DataFiles && tunnel_state == TunnelState::Connected && port > 0) {
    options.proxy = "127.0.0.1:" + std::to_string(port);
  }
  // Shared between App and the worker, so CancelCoreJob and the shutdown callback stop the same
  // source.
  auto stop = std::make_shared<std::stop_source>();
  const UiQueuePtr queue = ui_queue;
  options.progress = [app = this, queue](const FetchProgress& progress) {
    queue->Post([app, progress] {
      app->core_progress = progress;
      app->core_progress_known = true;
    });
  };
  const bool started = workers_.Start([app = this, queue, job, options, stop](std::stop_token shutdown) mutable {
    // Cancelled by the card or by the client's shutdown.
    std::stop_callback forward(shutdown, [stop] { stop->request_stop(); });
    options.stop = stop->get_token();
    FetchResult result;
    switch (job) {
      case CoreJob::Get: result = InstallCore(options, CoreFetchMode::Get); break;
      case CoreJob::Update: result = InstallCore(options, CoreFetchMode::Update); break;
      case CoreJob::RollBack: result = RollBackCore(options.data_dir); break;
      case CoreJob::DataFiles: result = UpdateDataFiles(options, false); break;
      case CoreJob::None: return;
    }
    // This asks about the shutdown alone. A job cancelled from the card must still post its
    // result, as that is what clears core_job; without it every later job would be refused.
    if (shutdown.stop_requested()) return;
    queue->Post([app, job, result = std::move(result)] { app->ApplyCoreJobResult(job, result); });
  });
  if (!started) return false;
  // Set after the start, yet ahead of the worker's closures: those wait in the queue until the
  // interface thread is done here.
  core_job = job;
  core_job_stop_ = stop;
  core_progress = {};
  core_progress_known = false;
  core_job_message = {};
  if (job == CoreJob::DataFiles) log.Log(Message(TextId::DataFilesFetchLog));
  return true;
}

// Only asks the job to stop; core_job stays set until its result is applied. Without a job it does
// nothing.
void App::CancelCoreJob() {
  if (core_job_stop_) core_job_stop_->request_stop();
}

void App::ApplyCoreJobResult(CoreJob job, const FetchResult& result) {
  // Cleared first, or the StartCoreJob at the end would be refused.
  core_job = CoreJob::None;
  core_job_stop_.reset();
  core_progress_known = false;
  core_job_message = FetchResultText(result);
  log.Log(core_job_message);
  for (const auto& [name, why] : result.data_errors) log.Log(Message(TextId::DataFileRejected, name, why));
  if (result.outcome == FetchOutcome::Installed || result.outcome == FetchOutcome::RolledBack) {
    core_tun_lost = result.tun_rights_lost;
    if (core_tun_lost) log.Log(Message(TextId::CoreTunLost));
    core_missing_offer = false;
    if (import_message.Is(TextId::GetCoreOffer)) import_message = {};
    ShowToast(core_job_message);
  } else if (result.outcome == FetchOutcome::Failed && job != CoreJob::DataFiles) {
    // A failed data-file job shows no toast, just the log line and core_job_message.
    ShowToast(core_job_message);
  }
  RefreshCoreCard();
  // A fresh core without data files gets them at once.
  if (result.outcome == FetchOutcome::Installed &&
      !AllDataFilesPresent(FindCoreDataFiles(InstalledCorePath(data_dir)))) {
    StartCoreJob(CoreJob::DataFiles);
  }
}

// Acts only on a core that was fetched. Missing files start the job at once; DataFilesDue is asked
// only when all are present.
void App::FetchDataFilesIfDue() {
  if (core_job != CoreJob::None || !CoreWasFetched(data_dir)) return;
  const bool missing = !AllDataFilesPresent(FindCoreDataFiles(InstalledCorePath(data_dir)));
  if (missing || DataFilesDue(data_dir)) StartCoreJob(CoreJob::DataFiles);
}

}  // namespace velmora
