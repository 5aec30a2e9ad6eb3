// App construction in its fixed order, shutdown, saving and toasts.
#include "app/app.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/subscriptions.h"
#include "base/path_text.h"
#include "core/core_data_files.h"
#include "platform/autostart.h"
#include "platform/device_info.h"
#include "platform/http_transport.h"
#include "platform/paths.h"

namespace velmora {
namespace {

constexpr const char kNoIp[] = "— . — . — . —";
constexpr const char kOffline[] = "OFFLINE";
constexpr double kToastSeconds = 2.2;

std::function<double()> SteadySecondsSinceNow() {
  const auto start = std::chrono::steady_clock::now();
  return [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
}

}  // namespace

App::App(WindowHandle window, float scale, Fonts font_set, bool autostart, AppOptions options)
    : hwnd(window),
      dpi_scale(scale),
      fonts(font_set),
      started_by_autostart(autostart),
      ui_queue(std::make_shared<UiQueue>()),
      import_message(TextId::ImportHint),
      status_text(TextId::ReadyStatus),
      ip_text(kNoIp),
      country_text(kOffline),
      ping_generation(std::make_shared<std::atomic<uint64_t>>(0)),
      ui_clock_(options.ui_clock ? std::move(options.ui_clock) : SteadySecondsSinceNow()),
      conflicts_(options.conflicts.running_processes ? std::move(options.conflicts) : SystemConflictSources()),
      ping_providers_(options.ping_providers ? std::move(options.ping_providers) : PingProviderFactory(MakePingProvider)),
      system_(CompletedWithThisSystem(std::move(options.system))) {
  platform::InitHttpTransport();  // before the first worker thread
  auto_refresh_ = options.refresh_subscriptions && options.start_background_work;
  wall_clock_ = options.wall_clock ? std::move(options.wall_clock) : [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  spread_ = options.spread ? std::move(options.spread) : [](int64_t bound) -> int64_t {
    if (bound <= 0) return 0;
    uint64_t random = 0;
    platform::RandomBytes(reinterpret_cast<unsigned char*>(&random), sizeof random);
    return static_cast<int64_t>(random % static_cast<uint64_t>(bound + 1));
  };
  // Paths; the data directory is created here, and when that fails the saves report it later.
  exe_dir = options.exe_dir.empty() ? platform::ExecutableDir() : options.exe_dir;
  core_dir = exe_dir / "core";
  assets_dir = exe_dir / "assets";
  data_dir = options.data_dir.empty() ? platform::UserDataDir(exe_dir) : options.data_dir;
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  servers_path = data_dir / "servers.json";

  save_wait_max_nodes_ = options.save_wait_max_nodes;
  save_coalesce_ = options.save_coalesce;
  start_background_work_ = options.start_background_work;
  panel_measures_all_max_nodes_ = options.panel_measures_all_max_nodes;
  stale_ping_seconds_ = options.stale_ping_seconds;
  doctor_options_ = std::move(options.doctor);
  proxy_store_ = options.proxy_store != nullptr ? options.proxy_store : &SystemProxySettingsStore();
  ServersStore store(servers_path, options.store_lock_held);
  // A long list is read after the first frame when everything else comes before it in the file
  // (this client writes it so); a file of an older layout is read whole here, once.
  ServersHead head;
  if (options.list_after_start_min_bytes != SIZE_MAX) head = ReadServersHead(servers_path);
  if (!head.whole && head.settings && head.file_bytes >= options.list_after_start_min_bytes) {
    state = std::move(head.loaded.state);
    AdoptLegacySubscription(state);
    StartListLoad(std::move(store));
  } else {
    state = store.Load();
    // A file of one subscription (as older clients write it) becomes the list of one.
    AdoptLegacySubscription(state);
    SortNodes(state.nodes);
    StartWriter(std::move(store));
  }
  ++nodes_version;

  // A proxy setting of ours left behind by a run that did not end normally.
  proxy = std::make_unique<SystemProxy>(data_dir / kProxyBackupFileName, options.proxy_store);
  if (!proxy->Restore() && !proxy->LastError().empty()) log.Log(proxy->LastError());

  // Leftovers of the last run: its core configuration and temporary probe configurations.
  std::filesystem::remove(data_dir / kCoreConfigFileName, ec);
  std::filesystem::remove_all(data_dir / "probe", ec);

  // The manager's callback runs on its own and on probe threads: it only posts a copy.
  std::weak_ptr<UiQueue> queue = ui_queue;
  conn = std::make_unique<ConnectionManager>(
      options.core_search ? *options.core_search : CoreSearch::ForClient(exe_dir, data_dir), data_dir, &log, proxy.get(),
      [queue, this](const ConnEvent& event) {
        if (auto q = queue.lock()) q->Post([this, event] { HandleConnEvent(event); });
      },
      ProbeThroughProxy, options.tunnel);

  ReadAutostart();

  has_default_route_ = options.has_default_route ? std::move(options.has_default_route)
                                                 : std::function<bool()>(platform::HasDefaultRoute);
  route_wait_ms_ = options.route_wait_ms;
  event_merge_ms_ = options.event_merge_ms;
  if (!options.system_events && options.start_background_work) options.system_events = platform::WatchSystemEvents;
  if (options.system_events) {
    // Events arrive on the watch's threads: they only post a copy.
    system_events_ = options.system_events([queue, this](platform::SystemEvent event) {
      if (auto q = queue.lock()) q->Post([this, event] { HandleSystemEvent(event); });
    });
  }

  particles = GenerateParticles(dpi_scale);

  // A path whose existence cannot be told at all is reported like a missing one: connecting
  // would fail the same way.
  if (const std::filesystem::path core = conn->Search().Find(); core.empty()) {
    log.Log(CoreMissingWarning(conn->Search()));
  } else if (const Message warning = CoreDataFilesWarning(core, FindCoreDataFiles(core)); !warning.empty()) {
    log.Log(warning);
  }

  // The log names the mechanism in the system's own word.
  const TextId started_at_login = platform::ThisSystemsAutostart() == platform::AutostartKind::kWindowsTask
                               ? TextId::ClientStartedAutostart
                               : TextId::ClientStartedSessionAutostart;
  log.Log(Message(started_by_autostart ? started_at_login : TextId::ClientStarted));

  if (!state.nodes.empty() || list_loading) screen = Screen::kTunnel;
  if (!options.start_background_work) return;
  CheckForUpdates();
  AskCoreAboutApplications();

  if (!state.nodes.empty()) {
    PingAll();
    if (state.settings.autoconnect) Connect();
  }
}

App::~App() { workers_.StopAndJoin(); }

void App::Shutdown() {
  if (shutdown_done_) return;
  shutdown_done_ = true;
  system_events_.reset();
  workers_.StopAndJoin();
  FinishListLoad(false);  // a list still loading has arrived now: the last save keeps it
  quick_checks_.reset();
  conn->Close();
  SaveState();
  FlushSaves();
}

void App::StartWriter(ServersStore store) {
  // The writer's outcome reaches the interface thread as a posted task.
  std::weak_ptr<UiQueue> save_queue = ui_queue;
  writer_ = std::make_unique<StoreWriter>(std::move(store), log, save_coalesce_,
                                          [save_queue, this](const StoreWriter::Outcome& outcome) {
                                            if (auto q = save_queue.lock()) {
                                              q->Post([this, outcome] { ApplySaveOutcome(outcome); });
                                            }
                                          });
}

void App::StartListLoad(ServersStore store) {
  list_loading = true;
  list_load_attempt_ = import_attempt_;
  list_load_ = std::make_shared<ListLoad>();
  list_load_->store = std::make_unique<ServersStore>(std::move(store));
  // The worker is the store's only user until it is done; the writer gets the store after it.
  workers_.Start([load = list_load_, queue = ui_queue, app = this](std::stop_token) {
    StoredState loaded = load->store->Load();
    {
      std::lock_guard<std::mutex> lock(load->mutex);
      load->state = std::move(loaded);
      load->done = true;
    }
    queue->Post([app] { app->FinishListLoad(true); });
  });
}

void App::FinishListLoad(bool start_work) {
  if (!list_load_) return;
  {
    std::lock_guard<std::mutex> lock(list_load_->mutex);
    if (!list_load_->done) return;
  }
  const std::shared_ptr<ListLoad> load = std::move(list_load_);
  list_loading = false;
  StartWriter(std::move(*load->store));
  if (list_load_attempt_ == import_attempt_) {  // no Reset meanwhile
    // The settings stay as they are: the head had them, and the user may have changed them since.
    Settings settings = std::move(state.settings);
    state = std::move(load->state);
    state.settings = std::move(settings);
    AdoptLegacySubscription(state);
    SortNodes(state.nodes);
    ++nodes_version;
    ++pings_version;
  }
  if (state.nodes.empty() && screen == Screen::kTunnel) screen = Screen::kImport;
  if (save_after_load_) {
    save_after_load_ = false;
    SaveState();
  }
  if (!start_work || !start_background_work_ || state.nodes.empty()) return;
  PingAll();
  if (state.settings.autoconnect) Connect();
}

void App::SaveState() {
  // Until the list has arrived, the file keeps it: the save is made with the list.
  if (list_loading) {
    save_after_load_ = true;
    return;
  }
  // The packed copy is all the interface thread pays for a long list; the document and the
  // write are the writer's.
  std::unique_ptr<StoreSnapshot> snapshot = writer_->TakeSpare();
  FillSnapshotNodes(*snapshot, state.nodes);
  SaveSnapshot(std::move(snapshot));
}

void App::SaveSnapshot(std::unique_ptr<StoreSnapshot> snapshot) {
  FillSnapshotHeader(*snapshot, state);
  writer_->Submit(std::move(snapshot));
  if (state.nodes.size() <= save_wait_max_nodes_) FlushSaves();
}

void App::FlushSaves() {
  if (writer_) ApplySaveOutcome(writer_->Flush());
}

void App::ApplySaveOutcome(const StoreWriter::Outcome& outcome) {
  // Outcomes arrive twice (waited for, and posted) and may come after a newer one was applied.
  if (outcome.generation <= save_applied_) return;
  save_applied_ = outcome.generation;
  if (outcome.ok) {
    save_error = {};
    return;
  }
  // One toast when saving starts to fail, not one per later save that fails the same way. It
  // stays up for its whole time: the operation that saved may toast its own success next.
  if (save_error.empty()) {
    ShowToast(Message(TextId::SaveListFailed, outcome.error));
    toast_holds_save_failure_ = true;
  }
  save_error = outcome.error;
}

void App::SelectNode(int32_t index) {
  if (velmora::SelectNode(state, index)) SaveState();
}

double App::UiNow() const { return ui_clock_(); }

double ToastSeconds(std::string_view text, bool actionable) {
  size_t characters = 0;
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  const double reading = std::clamp(1.0 + 0.06 * static_cast<double>(characters), kToastSeconds, 12.0);
  return reading + (actionable ? 4.0 : 0.0);
}

void App::ShowToast(Message text, const std::string& copy_text) {
  if (toast_holds_save_failure_ && UiNow() < toast_until) return;
  toast_holds_save_failure_ = false;
  toast_text = std::move(text);
  toast_copy = copy_text;
  toast_undoes_delete = false;
  toast_since = UiNow();
  // The reading time of the words shown now; a later language switch keeps it.
  toast_until = toast_since + ToastSeconds(Shown(toast_text), !copy_text.empty());
}

Message App::DetectConflictingVpn() const { return velmora::DetectConflictingVpn(conflicts_); }

void App::ResetTunnelCard() {
  ip_text = kNoIp;
  country_text = kOffline;
}

}  // namespace velmora
