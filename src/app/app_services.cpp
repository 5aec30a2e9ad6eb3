// App's side of the background services: the external IP lookup through the tunnel and the
// once-per-run update check (the subscriptions' downloads are app_subscriptions.cpp's). Workers get copies and post one
// closure; only the closure changes App.
#include "app/app.h"

#include "net/update_check.h"

namespace velmora {

void App::StartIpCheck() {
  const int port = conn->ActivePort();
  if (port <= 0) return;
  workers_.Start([app = this, queue = ui_queue, attempt = current_attempt, port](std::stop_token stop) {
    IpCheckResult result = LookupExternalIp(port, stop);
    if (stop.stop_requested()) return;
    queue->Post([app, attempt, result = std::move(result)] { app->ApplyIpCheckResult(attempt, result); });
  });
}

void App::ApplyIpCheckResult(uint64_t attempt, const IpCheckResult& result) {
  if (attempt != current_attempt || tunnel_state != TunnelState::Connected) return;
  if (result.ok) {
    ip_text = result.ip;
    country_text = result.country;
    log.Log(Message(TextId::ExternalIpLog, result.ip, result.country, result.service));
  } else {
    ip_text = Message(TextId::IpNoAnswer);
    country_text = Message(TextId::CountryChangeNode);
    log.Log(Message(TextId::ExternalIpUnknown));
  }
}

void App::CheckForUpdates() {
  if (update_check_started) return;
  update_check_started = true;
  FetchDataFilesIfDue();  // the weekly refresh of a core this client installed
  workers_.Start([app = this, queue = ui_queue, dir = data_dir](std::stop_token stop) {
    UpdateCheckWorker(
        queue,
        [app](const UpdateInfo& update) {
          app->latest_version = update.latest_version;
          app->download_url = update.download_url;
          app->changelog = update.changelog;
          app->update_available = true;
          app->notices.push_back({NoticeKind::kUpdate, Message(TextId::NoticeUpdateTitle),
                                  Message(TextId::NoticeUpdateBody, update.latest_version)});
        },
        dir, stop);
  });
}

}  // namespace velmora
