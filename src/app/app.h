// App: the composition root that owns the client's run-time state, its stored records and its
// services, and the operations the screens call. Interface thread only; workers reach it
// solely through closures posted to the UiQueue.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/conflict_detect.h"
#include "app/diagnosis.h"
#include "keys/key_list.h"
#include "base/event_log.h"
#include "base/task_group.h"
#include "app/node_list.h"
#include "app/notices.h"
#include "app/particles.h"
#include "app/records.h"
#include "app/servers_store.h"
#include "app/store_writer.h"
#include "app/traffic_meter.h"
#include "app/system_operations.h"
#include "base/ui_queue.h"
#include "connection/connection_manager.h"
#include "connection/system_proxy.h"
#include "core/core_capabilities.h"
#include "core/core_data_files.h"
#include "net/core_fetch.h"
#include "net/ip_check.h"
#include "net/node_doctor.h"
#include "net/quick_checks.h"
#include "net/ping.h"
#include "net/subscription.h"
#include "platform/system_events.h"

struct ImFont;  // the interface library's font; App only carries the pointers

namespace velmora {

// The window the client draws into, opaque to everything but the entry point and dialogs.
using WindowHandle = void*;

// The four fonts of the interface library's atlas, made by ui::LoadFonts; never null once loaded
// (missing files fall back down to the library's built-in font).
struct Fonts {
  ImFont* regular = nullptr;
  ImFont* small = nullptr;
  ImFont* bold = nullptr;
  ImFont* display = nullptr;
};

// The screen the root window shows: the import panel while the list is empty, the tunnel card
// once there are nodes, and the settings (reached from either, left back to the one that fits).
enum class Screen { kImport, kTunnel, kSettings };

enum class TunnelState { Idle = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

// How long a toast stays up: 2.2 s for a short one, else time to read it (about 16 characters a
// second after the first second), at most 12 s; 4 s more when it carries a command to copy.
double ToastSeconds(std::string_view text, bool actionable);

// A request to connect to url with the user's settings (the manager chooses the ports).
ConnectRequest MakeConnectRequest(const Settings& settings, std::string url, std::string name);

// A pasted or typed text up to this size is read at once (a few milliseconds); a longer one on a
// worker.
inline constexpr size_t kImportAtOnceMaxBytes = 256 << 10;

using PingProviderFactory = std::function<PingProviderPtr(std::string_view ping_method, const PingContext& context)>;

// Inputs the entry point leaves at their defaults and tests set.
struct AppOptions {
  std::filesystem::path exe_dir;   // empty: the running executable's directory
  std::filesystem::path data_dir;  // empty: the per-user data directory of this system
  // Seconds on the interface clock, used for toasts; default: steady time since construction.
  std::function<double()> ui_clock;
  // Facts for the conflict test; default: this system's processes and proxy settings.
  ConflictSources conflicts;
  // How latency runs measure; default MakePingProvider.
  PingProviderFactory ping_providers;
  // Where the system proxy settings live; default (null) the system's own.
  ProxySettingsStore* proxy_store = nullptr;
  // Autostart and TUN rights; missing operations are this system's.
  SystemOperations system;
  // Where the core is looked for; default: beside the executable, the data directory's core
  // folder, then the system's search path.
  std::optional<CoreSearch> core_search;
  // The tunnel's ports and waits; its ports are the latency probes' ports too.
  ManagerOptions tunnel;
  // False for the command-line tool: no update check, and no latency run or auto-connect at
  // start (its own operations still measure).
  bool start_background_work = true;
  // Sleep, wake-up and network changes. Default: this system's watch when background work is on
  // (the window), none otherwise (the command-line tool).
  std::function<std::unique_ptr<platform::SystemEventWatch>(platform::SystemEventCallback)> system_events;
  // Whether a default route exists; default: this system's.
  std::function<bool()> has_default_route;
  // After a wake-up the tunnel waits this long at most for a default route; events within
  // event_merge_ms of the one that started a recovery count as that one.
  int route_wait_ms = 20000;
  int event_merge_ms = 2000;
  // The caller holds the data directory's store lock (kStoreLockFileName) for the App's whole
  // life, as velmora-cli import-to does around its load, import and save; saves then do not take
  // it themselves.
  bool store_lock_held = false;
  // Subscriptions refresh by themselves (TickSubscriptions); only with start_background_work.
  bool refresh_subscriptions = true;
  // Unix seconds for the subscriptions' refresh times; default: the system clock.
  std::function<int64_t()> wall_clock;
  // Draws the random spread of timed refreshes: a number in [0, bound]; default: a random one.
  std::function<int64_t(int64_t bound)> spread;
  // Saves run on a writer thread; a save soon after the last one waits this long, so that a
  // burst of changes is written once.
  std::chrono::milliseconds save_coalesce{200};
  // Up to this many nodes a save costs less than a frame, and the interface thread waits for it
  // so that its outcome is known when the operation returns; longer lists are written while the
  // window goes on, their outcome arriving through the queue.
  size_t save_wait_max_nodes = 2000;
  // Opening the nodes panel measures every node of a list up to this long, as it always did;
  // in a longer one only the nodes whose result is older than stale_ping_seconds (or missing),
  // the rows in view first.
  size_t panel_measures_all_max_nodes = 100;
  double stale_ping_seconds = 600;
  // A stored file at least this large is read after the start: the settings and the other members
  // come from the file's head, the first frame is drawn at once, and the list arrives from a worker
  // (list_loading meanwhile). The window sets it; the default reads the whole file here, as the
  // command-line tool needs.
  size_t list_after_start_min_bytes = SIZE_MAX;
  // The doctor's resolver, lookups and bounds for the dialog and the quick checks of failed
  // nodes; default: this system's resolver and the doctor's own bounds.
  DoctorOptions doctor;
};

class App {
 public:
  App(WindowHandle hwnd, float dpi_scale, Fonts fonts, bool started_by_autostart, AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Stops the background work and waits for it (a latency run with its probe cores, downloads,
  // the IP lookup, the update check), ends the tunnel (core stopped, proxy restored) and saves.
  // Runs at most once. The destructor stops the background work as well.
  void Shutdown();
  bool ShutdownDone() const { return shutdown_done_; }

  // Stored state. A failed save is logged with its reason, shown once as a toast when saving
  // starts failing, and kept in save_error until a save succeeds again.
  void SaveState();
  // Waits until every save handed to the writer so far is on disk (or failed) and applies its
  // outcome.
  void FlushSaves();
  bool IsEnglish() const { return velmora::IsEnglish(state.settings); }
  // A Message in the interface's language of the moment.
  std::string Shown(const Message& message) const { return message.Render(IsEnglish()); }
  int32_t SelectedIndex() const { return velmora::SelectedIndex(state); }
  const Node* SelectedNode() const { return velmora::SelectedNode(state); }
  void SelectNode(int32_t index);

  // Toast on the interface clock: shown for its reading time (ToastSeconds), a new one replaces
  // the old at once, except that a failed save's toast is never replaced while it is up.
  // copy_text, when given, is what a click on the toast puts on the clipboard (a command the
  // toast asks the user to run); such a toast stays longer.
  void ShowToast(Message text, const std::string& copy_text = {});
  double UiNow() const;

  // Node list operations and import actions. sub_name: a name the user typed for the
  // subscription; it becomes the stored one (and locks) only when the import adds nodes, here or
  // when the download it started arrives, and only while none is stored.
  // A text larger than a subscription may be is refused; so is a list whose stored file would be
  // larger than a start reads (AddManualNodes returns -1, ApplySubscription false, the list stays
  // as it was and import_message says why).
  void ImportText(std::string text, const std::string& origin, const std::string& sub_name = {});
  int AddManualNodes(KeyList keys, const std::string& alias_text);
  bool ApplySubscription(const std::string& url, const std::string& expiry_text, const KeyList& keys);
  void ChooseNode(const std::string& url);
  void ToggleFavourite(const std::string& url);
  void RenameNode(const std::string& url, const std::string& text);
  // Deletes the node; its toast offers to undo that (UndoDelete) while it is up.
  void DeleteNode(const std::string& url);
  // Puts the nodes the last DeleteNode removed back where they were, with the selection.
  void UndoDelete();
  void ResetAll();

  // Tunnel: connect, disconnect, the manager's events, failover.
  void Connect();
  void Disconnect();
  void ReconnectToApply(bool needs_new_tunnel);
  // With application rules in the settings and no answer yet for the core found, asks it on a
  // worker whether it matches processes (the rules card greys the rules while it cannot).
  void AskCoreAboutApplications();
  // Runs each new rule alone through the core's configuration test on a worker (the one the CLI
  // uses), then adds them all after the list or, with replace >= 0, puts the one rule in place
  // of the rule at that index (keeping its switch); the first rule the core refuses refuses
  // them all, with the core's reason. Without a core only their form was checked: they are
  // added at once. The outcome is in rule_check; returns its id.
  uint64_t CheckAndAddRules(std::vector<UserRule> rules, int replace = -1);
  Message DetectConflictingVpn() const;
  void HandleConnEvent(const ConnEvent& event);
  // Switches to a reserve node. node_dead: the node being left was judged dead itself (failed
  // probes, its core lost, its configuration refused) and its ping becomes -1; a failure on our
  // side (no core, no free port, config not writable) leaves its ping alone.
  bool Failover(const Message& reason, bool node_dead = true);

  // Sleep and network changes (app_wake.cpp): on suspend the probes and their failure count stop;
  // on a wake-up or a network change while connected the tunnel waits (bounded) for a default
  // route, then its core restarts on the same node and is probed at once.
  void HandleSystemEvent(platform::SystemEvent event);
  // A route search has ended (found, or the wait's bound passed).
  void ApplyRouteWait(uint64_t recovery, bool found);

  // Latency.
  void PingAll();
  // The nodes panel opens: measures what needs it (see AppOptions), first_rows (node indices,
  // the rows in view) before the others.
  void PingOnPanelOpen(const std::vector<int>& first_rows);
  void PingSelectedQuiet();
  void SelectBestNode();

  // The doctor (app_doctor.cpp). Opens the dialog on a diagnosis of the node with this key: the
  // doctor's full run on a worker, its steps arriving as they end. A running one stops first.
  void StartDiagnosis(const std::string& url);
  // Closes the dialog: the run stops at once (its core ended, its files removed, on its worker).
  void StopDiagnosis();
  // The dialog's report for the clipboard, in the language shown, without the key's secrets.
  std::string DiagnosisReportText() const;

  // Autostart and TUN rights (the settings screen's switch and button).
  // The switch has just flipped autostart_enabled: applies it to the system with its toast; on
  // failure the flag flips back.
  void ApplyAutostartSwitch();
  // Reads whether autostart is on, off the interface thread (the Task Scheduler may take its
  // time): autostart_enabled follows once autostart_known is set, unless the switch was used
  // meanwhile. Run by the constructor.
  void ReadAutostart();
  // A TUN tunnel can be made with the core a connect would use now.
  bool HasTunRights() const;
  // The rights button. Saves first. Where the rights come by a relaunch: starts the elevated
  // copy and, when it started, shuts down and returns true; the caller then ends the process at
  // once with exit code 0. Where the core file gets a capability: starts the grant in the
  // background (its toast follows) and returns false; the client keeps running.
  bool ObtainTunRights();
  // Where the button gets the rights from (its labels say what it does).
  platform::TunRightsWay TunRightsWay() const { return system_.tun_rights_way; }
  void ApplyTunGrant(const platform::GrantResult& result);

  // Subscription, external IP, update check.
  void StartSubscriptionFetch(const std::string& url, const std::string& sub_name = {});
  void ApplySubscriptionResult(const std::string& url, const SubscriptionResult& result);
  // Several subscriptions (app_subscriptions.cpp). Downloads run on workers, one at a time per
  // subscription; a refresh replaces only that subscription's nodes, a failed one keeps them and
  // records why. A download the user started (pasted, added, "refresh now") sets fetch_busy and
  // says how it went in the status and import lines; a timed one writes to the log only.
  void RefreshSubscription(const std::string& id, bool by_user = true);
  void RefreshAllSubscriptions();
  // The first download of a new subscription (url, name, every_hours, headers, anon_id of draft);
  // it joins the list when the download brings nodes. False (import_message says why) for a url
  // that is no subscription link or is listed already, or while a download the user started runs.
  bool AddSubscription(const Subscription& draft);
  bool EditSubscription(const std::string& id, const std::string& name, int32_t every_hours, const std::string& headers);
  // Removes the subscription with its nodes (a tunnel on one of them goes down).
  bool RemoveSubscriptionAndNodes(const std::string& id);
  // Starts the refreshes that are due: at the first call those older than their interval, later
  // each at its interval plus a small random spread. The interface calls it every frame.
  void TickSubscriptions();
  bool SubscriptionRefreshing(const std::string& id) const { return refreshing_.count(id) != 0; }
  int64_t WallNow() const;

  void StartIpCheck();
  void ApplyIpCheckResult(uint64_t attempt, const IpCheckResult& result);
  void CheckForUpdates();

  // Inputs.
  WindowHandle hwnd;
  float dpi_scale;
  Fonts fonts;
  bool started_by_autostart;

  UiQueuePtr ui_queue;

  // Paths.
  std::filesystem::path exe_dir;
  std::filesystem::path core_dir;
  std::filesystem::path data_dir;
  std::filesystem::path servers_path;
  std::filesystem::path assets_dir;

  StoredState state;
  Message save_error;  // empty while the last save succeeded
  // Change counters of state.nodes, so that a screen redoes its per-node work only when they
  // moved: nodes_version by every operation that changes the nodes' names, aliases, order or
  // membership, pings_version by every change of a latency. Code that changes state.nodes
  // itself bumps them.
  uint64_t nodes_version = 0;
  uint64_t pings_version = 0;

  // Services, destroyed in reverse order: the manager before the proxy and the log.
  EventLog log;
  std::unique_ptr<SystemProxy> proxy;
  std::unique_ptr<ConnectionManager> conn;

  // Screen. The texts are Messages: the screens render them in the language of the moment.
  Screen screen = Screen::kImport;
  Message import_message;
  Message status_text;
  // While connected in proxy mode with the system proxy left unset (the desktop has no store we
  // can write): the tunnel's address, which the tunnel card names for the user. Empty otherwise.
  std::string proxy_unset_address;

  // Subscription.
  bool fetch_busy = false;
  // A long pasted text is being read on a worker (ImportText takes no other until it is done).
  bool import_busy = false;
  // The stored list is still being read (AppOptions::list_after_start_min_bytes): the list is
  // empty meanwhile, nothing is added to it, and saves wait for it.
  bool list_loading = false;
  std::string fetch_sub_name;  // the typed name the running download brings in when it adds nodes

  // Connection.
  TunnelState tunnel_state = TunnelState::Idle;
  uint64_t current_attempt = 0;
  bool user_disconnect = false;
  int64_t connected_since = 0;  // steady clock, nanoseconds
  std::string current_url;
  Message ip_text;
  Message country_text;
  std::set<std::string> tried_urls;
  bool failover_active = false;
  // The tunnel went down without the user asking and nothing took its place (no reserve left, or
  // failover off); cleared by the next connect or disconnect.
  bool tunnel_lost = false;
  // What happened that the user is told outside the window (the tunnel lost, a failover, an
  // update); the interface takes them, oldest first.
  std::vector<Notice> notices;
  // The status a failover that ran out of nodes ended with, kept through the Disconnected event
  // of the tunnel it stopped; empty otherwise.
  Message failover_final_status;
  // The connected tunnel's traffic from its core's counters (app_traffic.cpp); reset by each connect.
  TrafficMeter traffic;
  // While connected, reads the core's counters once a second on a worker (one read at a time).
  // The window calls it only while it is shown: hidden, nothing is read at all.
  void PollTraffic();
  static constexpr double kTrafficPollSeconds = 1.0;

  // Latency.
  std::shared_ptr<std::atomic<uint64_t>> ping_generation;
  int32_t pings_pending = 0;
  // Why a latency run found a node silent, by key: the doctor's network steps, told as a few
  // words on its badge. An entry goes when its node is measured again; never stored.
  std::unordered_map<std::string, Message> node_verdicts;
  // Quick checks queued, running or held for the end of the latency run (tests).
  size_t QuickChecksPending() const { return verdict_waits_.size() + held_checks_.size(); }

  // The doctor's dialog.
  Diagnosis diagnosis;
  // The node the status line's "Why?" diagnoses: set by a failed connect or a failover that ran
  // out of nodes, cleared by the next connect.
  std::string why_url;

  // Sleep and network changes.
  bool suspended = false;
  // A wake-up's recovery is under way: waiting for a route, or for the core's restart.
  bool recovery_pending = false;

  // Background tasks started and not yet finished (tests).
  size_t BackgroundTasks() const { return workers_.Running(); }

  // Looks.
  float accent[4] = {0.88f, 0.11f, 0.28f, 1.0f};
  Message toast_text;
  std::string toast_copy;  // what a click on the toast copies; empty: the toast takes no clicks
  bool toast_undoes_delete = false;  // a click on the toast undoes the deletion it reports
  double toast_since = 0;
  double toast_until = 0;
  std::vector<Particle> particles;

  // Panels.
  bool nodes_open = false;

  // System.
  bool autostart_enabled = false;
  bool autostart_known = false;    // the system's answer has arrived
  bool autostart_touched = false;  // the switch was used since the start
  bool tun_grant_busy = false;  // a grant of TUN rights to the core waits for its answer
  bool process_check_started = false;
  // The last CheckAndAddRules: running until the core has answered for every rule; refused
  // names the first rule the core would not take (its index among the rules checked).
  struct RuleCheck {
    uint64_t id = 0;
    bool running = false;
    RuleError refused;
    size_t refused_index = 0;
  };
  RuleCheck rule_check;

  // Update.
  bool update_available = false;
  bool update_check_started = false;
  std::string latest_version;
  std::string download_url;
  std::string changelog;

  // The core card (app_core.cpp): what the core found offers, and the jobs that get, update or
  // roll back the core in the data directory or fetch its data files, with their progress.
  enum class CoreJob { None, Get, Update, RollBack, DataFiles };
  struct CoreCard {
    bool loaded = false;
    std::filesystem::path path;  // empty: no core found
    std::string version;         // empty: it names none
    bool tun_rights = false;
    bool allow_insecure = true;
    std::vector<CoreFeature> features;
    std::vector<CoreDataFile> data_files;
    bool installed_here = false;  // the core found is data_dir/core's
    bool has_previous = false;    // data_dir/core.prev holds a core to roll back to
  };
  CoreCard core_card;
  bool core_card_loading = false;
  CoreJob core_job = CoreJob::None;
  FetchProgress core_progress;
  bool core_progress_known = false;
  Message core_job_message;  // how the last job ended
  bool core_tun_lost = false;  // the core now in place lost the TUN capability the old one had
  // A connect found no core: the status line and the import panel offer to get one.
  bool core_missing_offer = false;
  // Gathers the card on a worker (the capability check runs the core).
  void RefreshCoreCard();
  // Starts a job unless one runs; the data files go through the tunnel while it is up.
  bool StartCoreJob(CoreJob job);
  void CancelCoreJob();
  void ApplyCoreJobResult(CoreJob job, const FetchResult& result);
  // A core this client installed gets its data files when they are missing, and weekly.
  void FetchDataFilesIfDue();

 private:
  void ResetTunnelCard();
  void ApplyTraffic(uint64_t attempt, const std::optional<CoreTraffic>& reading);
  bool traffic_read_busy_ = false;
  double next_traffic_read_ = 0;  // UiNow() of the next read
  // The typed name becomes the subscription's, when it has none (trimmed; empty: nothing); true
  // when it did (the caller saves).
  bool AdoptSubscriptionName(const std::string& typed);
  // A latency result on its way from a worker to the interface thread.
  struct PingResult {
    uint64_t run = 0;
    std::string url;
    int latency = -1;
    // Set on a note that comes before a node's -1: the core refused the node, for this reason.
    std::optional<Message> refusal;
  };
  // Where workers leave results until the interface thread applies them in one pass.
  struct PingResultBuffer {
    std::mutex mutex;
    std::vector<PingResult> items;
    // True when the buffer was empty: the caller posts the task that applies it.
    bool Add(PingResult result);
    std::vector<PingResult> Take();
  };
  void ApplyPingResults();
  // Sets the ping of every node with this key through the run's key -> positions index; false
  // when no node has the key any more.
  bool SetNodePing(const std::string& url, int latency);
  void RebuildPingIndex();
  // The index holds the list as it is now (no edit since it was made).
  bool PingIndexCurrent() const;
  static std::vector<std::pair<size_t, uint32_t>> PingIndexOf(const std::vector<Node>& nodes);
  // A latency run over the nodes at these indices, in this order.
  void StartPingRun(const std::vector<size_t>& indices);
  // A latency run's keys back to back in one buffer: one allocation for a whole list.
  struct PackedKeys {
    std::string text;
    std::vector<size_t> ends;  // where each key ends in text
    size_t size() const { return ends.size(); }
    std::string_view operator[](size_t i) const {
      const size_t begin = i == 0 ? 0 : ends[i - 1];
      return std::string_view(text).substr(begin, ends[i] - begin);
    }
  };
  // The same index over keys in the list's order.
  static std::vector<std::pair<size_t, uint32_t>> PingIndexOf(const PackedKeys& keys);
  // The keys of these nodes, in their order.
  static std::shared_ptr<PackedKeys> PackedKeysOf(const std::vector<Node>& nodes);
  // The run over these keys, whose nodes' pings are already reset.
  void LaunchPingRun(std::shared_ptr<const PackedKeys> jobs);
  size_t panel_measures_all_max_nodes_ = 0;
  double stale_ping_seconds_ = 0;
  // refused: where the provider tells a node the core refused (the latency run's note; none for
  // a single measurement).
  PingProviderPtr MakeProvider(std::function<void(const std::string&, const Message&)> refused = {});
  // Where probes run: the core, the probe folder, the test URL and the ports.
  PingContext ProbeContext();
  // A failed measurement of this key during a latency run: its quick check waits for the run's
  // end (app_doctor.cpp).
  void HoldQuickCheck(const std::string& url);
  // The latency run has ended: the checks held for it are queued, in the order their nodes failed.
  void StartHeldQuickChecks();
  void QueueQuickCheck(const std::string& url);
  // The list is gone: no check runs or reports any more, and no verdict is kept.
  void DropQuickChecks();
  // What a quick check found, kept when its node was not measured again meanwhile.
  void ApplyQuickCheck(const std::string& url, uint64_t ticket, Message verdict);
  // Quick checks not yet back, by key, with the ticket of the measurement each one explains.
  std::unordered_map<std::string, uint64_t> verdict_waits_;
  // Keys the latency run in progress found silent (the set), in the order found; their checks
  // start when the run ends. Started during the run, thousands of checks (a thread for the
  // lookup and one for the time bound each) would take the processor from the run's own workers.
  std::unordered_set<std::string> held_checks_;
  std::vector<std::string> held_check_order_;
  // The core's reasons for the nodes of the current run it refused, until their -1 arrives.
  std::unordered_map<std::string, Message> core_refusals_;
  uint64_t quick_check_ticket_ = 0;
  DoctorOptions doctor_options_;
  ProxySettingsStore* proxy_store_ = nullptr;  // where the system proxy is read and written
  uint64_t diagnosis_run_ = 0;  // numbers the diagnoses, so a closed one's late steps are dropped
  std::stop_source diagnosis_stop_;

  void ApplySaveOutcome(const StoreWriter::Outcome& outcome);
  // A download of sub (id empty: a new one) on a worker, and its result on the interface thread.
  void StartSubscriptionDownload(const Subscription& sub, bool by_user);
  void ApplySubscriptionDownload(const Subscription& asked, bool by_user, const SubscriptionResult& result);
  // The list's part of a download that brought keys: the subscription listed (added when new) with
  // what the provider said, its nodes replaced. nullptr when the list would not fit the file.
  Subscription* TakeSubscriptionList(const Subscription& asked, const SubscriptionResult& result);
  std::set<std::string> refreshing_;
  // The spread each subscription's next timed refresh waits beyond its interval, drawn once per
  // interval.
  std::unordered_map<std::string, int64_t> refresh_spread_;
  bool subscriptions_ticked_ = false;
  bool auto_refresh_ = true;
  bool select_best_after_pings_ = false;
  std::function<int64_t()> wall_clock_;
  std::function<int64_t(int64_t)> spread_;
  // The keys of a text as a worker hands them over: repeats dropped (distinct), and what they
  // would add to the stored file at most, so that adding them costs the interface thread little.
  struct KeysRead {
    ImportResult result;
    size_t stored_bound = 0;
    bool distinct = false;
    // The keys as the nodes that follow the list's, with their part of the save's snapshot, the
    // latency run's keys and the index of the list they make, so that taking them costs the
    // interface thread little per node (result.keys is empty then). The list is the one the
    // worker started with: its keys (listed, none for an empty list) at nodes_version; a key it
    // holds is left out.
    struct Prepared {
      std::vector<Node> nodes;
      std::unique_ptr<StoreSnapshot> snapshot;
      std::shared_ptr<PackedKeys> jobs;
      std::vector<std::pair<size_t, uint32_t>> index;
      size_t listed = 0;  // nodes holds a place for each of the list's nodes in front
      uint64_t nodes_version = 0;
      std::vector<std::pair<size_t, std::pair<std::string, std::string>>> known;  // left out: place, key
      size_t added() const { return nodes.size() - listed; }
    };
    std::optional<Prepared> prepared;
  };
  static KeysRead ReadKeys(std::string_view text, bool drop_repeats);
  // listed: the list's keys in its order, nullptr for an empty list.
  static void PrepareList(KeysRead& read, const PackedKeys* listed, uint64_t nodes_version);
  // Takes prepared nodes after the list's, as adding their keys would; false (and nothing taken)
  // when the list is not the one they were prepared for any more, the keys then back in
  // read.result.keys.
  bool TakePreparedList(KeysRead& read);
  // Hands a snapshot of the list to the writer (SaveState's second half).
  void SaveSnapshot(std::unique_ptr<StoreSnapshot> snapshot);
  // Adds what an import read and says how it went.
  void FinishImport(KeysRead read, const std::string& sub_name);
  int AddReadNodes(KeyList keys, const std::string& alias_text, size_t keys_bound, bool keys_distinct);
  uint64_t import_attempt_ = 0;
  // True, after saying so, when a list needing up to stored_bound bytes would not fit the file.
  bool RefuseOversizedList(size_t stored_bound);

  size_t save_wait_max_nodes_ = 0;
  uint64_t save_applied_ = 0;  // generation of the newest save outcome applied
  std::chrono::milliseconds save_coalesce_{200};
  bool start_background_work_ = true;
  void StartWriter(ServersStore store);

  // The list read after the start: the worker fills it, the interface thread takes it.
  struct ListLoad {
    std::mutex mutex;
    bool done = false;
    StoredState state;
    std::unique_ptr<ServersStore> store;
  };
  std::shared_ptr<ListLoad> list_load_;
  uint64_t list_load_attempt_ = 0;  // import_attempt_ when it started: a Reset meanwhile drops the list
  bool save_after_load_ = false;     // a save was asked for while the list was loading
  void StartListLoad(ServersStore store);
  // Takes the loaded list once the worker has it; start_work runs what a start runs with a list
  // (the latency run, auto-connect).
  void FinishListLoad(bool start_work);
  // Starts a recovery after a wake-up (after_sleep) or a network change.
  void StartRecovery(bool after_sleep);
  void EndRecovery();

  std::function<double()> ui_clock_;
  ConflictSources conflicts_;
  PingProviderFactory ping_providers_;
  bool shutdown_done_ = false;
  bool toast_holds_save_failure_ = false;
  struct Deleted {
    std::vector<std::pair<size_t, Node>> nodes;  // positions before the deletion, in order
    std::string selected_url;
  } deleted_;
  SystemOperations system_;
  // Stopped when a newer latency run supersedes this one.
  std::stop_source ping_run_stop_;
  std::shared_ptr<PingResultBuffer> ping_results_ = std::make_shared<PingResultBuffer>();
  // Node positions by the hash of their key, sorted by hash: the index holds no copy of a key.
  std::vector<std::pair<size_t, uint32_t>> ping_index_;
  size_t ping_index_size_ = 0;
  uint64_t ping_index_version_ = 0;  // nodes_version when the index was made
  // Every worker thread App starts; stopped and joined by Shutdown and the destructor, before any
  // other member goes.
  TaskGroup workers_;
  std::shared_ptr<std::stop_source> core_job_stop_;
  // Sleep and network changes; the watch is destroyed (its threads joined) before the rest but
  // the writer.
  std::function<bool()> has_default_route_;
  int route_wait_ms_ = 20000;
  int event_merge_ms_ = 2000;
  uint64_t recovery_ = 0;  // numbers the recoveries, so a stale route search is dropped
  bool recovery_after_sleep_ = false;
  bool ping_run_interrupted_ = false;
  std::chrono::steady_clock::time_point last_counted_event_{};
  std::unique_ptr<platform::SystemEventWatch> system_events_;
  // Destroyed first (writing what is pending): the log and the queue it reports through outlive it.
  std::unique_ptr<StoreWriter> writer_;
  // Joined before the writer goes: its checks report through the queue only.
  std::unique_ptr<QuickChecks> quick_checks_;
};

}  // namespace velmora
