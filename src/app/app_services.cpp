// App's side of the background services: the subscription download, the external IP lookup
// through the tunnel and the once-per-run update check. Workers get copies and post one
// closure; only the closure changes App.
#include "app/app.h"

#include "net/update_check.h"

namespace velmora {

void App::StartSubscriptionFetch(const std::string& url, const std::string& sub_name) {
  if (fetch_busy) return;
  fetch_busy = true;
  fetch_sub_name = sub_name;
  status_text = Message(TextId::LoadingSubscription);
  import_message = status_text;
  log.Log(status_text);
  const int port = conn->ActivePort();
  workers_.Start([app = this, queue = ui_queue, url, port, dir = data_dir](std::stop_token stop) {
    FetchOptions options;
    options.stop = stop;
    SubscriptionResult result = FetchSubscription(url, port, dir, kExpireActive, options);
    if (stop.stop_requested()) return;
    queue->Post([app, url, result = std::move(result)] { app->ApplySubscriptionResult(url, result); });
  });
}

void App::ApplySubscriptionResult(const std::string& url, const SubscriptionResult& result) {
  fetch_busy = false;
  for (const Message& error : result.errors) log.Log(Message(TextId::SubscriptionNodeRejected, error));
  const std::string typed = std::move(fetch_sub_name);
  fetch_sub_name.clear();
  if (result.ok) {
    // A download that brought nodes names the subscription as typed; an empty one does not.
    const std::string sub_name_before = state.sub_name;
    if (!result.keys.empty()) AdoptSubscriptionName(typed);
    if (!ApplySubscription(url, result.expiry_text, result.keys)) {
      state.sub_name = sub_name_before;
      return;
    }
    const Message message = result.errors.empty()
                                ? Message(TextId::NodesLoaded, result.keys.size())
                                : Message(TextId::NodesLoadedRejected, result.keys.size(), result.errors.size());
    import_message = Message(TextId::Sentence, message);
    status_text = import_message;
    log.Log(message);
    return;
  }
  status_text = Message(TextId::ErrorStatus, result.error);
  import_message = status_text;
  log.Log(Message(TextId::SubscriptionError, result.error));
}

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
        },
        dir, stop);
  });
}

}  // namespace velmora
