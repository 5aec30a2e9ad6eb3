// velmora-cli subs: the subscriptions of a data directory, listed as JSON, added, refreshed and
// removed through the same App operations as the window's subscriptions screen. Changes follow
// import-to's locking: never while the window runs on the directory, and under the store lock so
// that no other writer saves over them.
#include <chrono>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/subscriptions.h"
#include "base/path_text.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/store_change.h"

namespace velmora::cli {
namespace {

// Reads the store directly for list, without a lock, and sends the changing verbs through a
// windowless App that lives for one command. ReadChange first turns the words into a Change, so
// bad usage ends before any lock is taken. RunChange then locks the directory, builds the App and
// starts the operation; for add and refresh, Settle pumps the App's queue until the work ends or
// time runs out. The outcome is read back from the App's state and messages, and save_error is
// tested after Shutdown.
constexpr const char kUsage[] =
    "subs [--data-dir DIR] list | add URL [--name N] [--every HOURS] [--headers full|anonymous|off] | "
    "refresh ID|--all | remove ID";

// A change waits this long for another writer of the directory (an import holds it for its
// download and measurement).
constexpr int kStoreWaitMs = 300000;

using Json = nlohmann::json;

// A negative value becomes null while zero stays a number: -1 prints null, 0 prints 0.
Json CountOrNull(int64_t value) { return value < 0 ? Json(nullptr) : Json(value); }

Json SubscriptionJson(const StoredState& state, const Subscription& sub, int64_t now) {
  return Json{
      {"id", sub.id},
      {"url", sub.url},
      {"name", SubscriptionShownName(sub)},
      {"user_name", sub.name},
      {"title", sub.title},
      {"every_hours", sub.every_hours},
      {"provider_hours", sub.provider_hours},
      {"interval_hours", RefreshIntervalSeconds(sub) / 3600},
      {"updated_at", sub.updated_at},
      {"checked_at", sub.checked_at},
      {"error", sub.error.empty() ? Json(nullptr) : Json(Say(sub.error))},
      {"upload", CountOrNull(sub.upload)},
      {"download", CountOrNull(sub.download)},
      {"total", CountOrNull(sub.total)},
      {"expire_at", CountOrNull(sub.expire_at)},
      {"days_left", CountOrNull(DaysLeft(sub, now))},
      {"running_out", SubscriptionRunningOut(sub, now)},
      {"headers", sub.headers},
      {"nodes", SubscriptionNodeCount(state, sub.id)},
  };
}

// Wall-clock seconds since the Unix epoch, for comparison with stored times; it can jump when the
// clock is set, so Settle measures its wait with steady_clock.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int List(const std::filesystem::path& dir) {
  StoredState state = LoadServers(dir / "servers.json");
  // Works on the copy loaded here, and List saves nothing afterwards.
  AdoptLegacySubscription(state);
  Json out = Json::array();
  // Taken once, so that every entry of the listing is judged against the same moment.
  const int64_t now = Now();
  for (const Subscription& sub : state.subscriptions) out.push_back(SubscriptionJson(state, sub, now));
  std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  return kExitOk;
}

// What the change command asked for, read from its words.
struct Change {
  std::string verb;
  std::string target;  // the URL of add, the id of refresh and remove ("" with --all)
  // ReadChange fills in name, every_hours and headers, each only if given; RunChange sets the url
  // on its own copy.
  Subscription draft;
};

// The options are taken out of args first, so what remains must be the verb and its target, or the
// verb alone with --all: "add URL --every 6" leaves two words, "refresh --all" leaves one. On
// false, exit_code is set and change may be partly filled.
bool ReadChange(Args& args, Change& change, int& exit_code) {
  OptionReader options{args};
  std::string every, headers;
  const bool all = options.Flag("--all");
  options.Value("--name", change.draft.name);
  const bool has_every = options.Value("--every", every);
  options.Value("--headers", headers);
  if (options.error || args.size() != (all ? 1u : 2u)) {
    exit_code = UsageLine(kUsage);
    return false;
  }
  change.verb = args[0];
  if (!all) change.target = args[1];
  if (all && change.verb != "refresh") {
    exit_code = UsageLine(kUsage);
    return false;
  }
  if (has_every) {
    const std::optional<int32_t> hours = ParseInt(every);
    // Zero is accepted, so the range is 0 to kMaxRefreshHours inclusive; text that gives no number
    // is refused with the same message.
    if (!hours || *hours < 0 || *hours > kMaxRefreshHours) {
      exit_code = UsageError(Message(TextId::CliEveryValue, kMaxRefreshHours));
      return false;
    }
    change.draft.every_hours = *hours;
  }
  if (!headers.empty() && headers != kHeadersFull && headers != kHeadersAnonymous && headers != kHeadersOff) {
    exit_code = UsageError(Message(TextId::CliHeadersValue));
    return false;
  }
  if (!headers.empty()) change.draft.headers = headers;
  // Tests has_every and not the number, so "refresh ID --every 0" is refused too.
  const bool add_only = !change.draft.name.empty() || has_every || !headers.empty();
  if ((change.verb != "add" && add_only) || (change.verb != "add" && change.verb != "refresh" && change.verb != "remove")) {
    exit_code = UsageLine(kUsage);
    return false;
  }
  return true;
}

// Runs the App's queue until nothing of the change is under way (downloads, the latency run that
// follows them), at most two minutes.
void Settle(App& app) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  const auto busy = [&app] {
    bool refreshing = app.fetch_busy || app.pings_pending > 0;
    for (const Subscription& sub : app.state.subscriptions) refreshing = refreshing || app.SubscriptionRefreshing(sub.id);
    return refreshing;
  };
  // Reaching the deadline is not reported: the caller goes on with whatever state the App has by
  // then.
  while (busy() && std::chrono::steady_clock::now() < deadline) {
    app.ui_queue->Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Picks up what was queued between the loop's last Drain and the check that ended it.
  app.ui_queue->Drain();
}

int RunChange(const std::filesystem::path& dir, const Change& change) {
  // Declared before app and so destroyed after it, which keeps this object alive for the whole
  // life of the App built from it.
  StoreChangeLocks locks;
  if (!LockStoreForChange(dir, kStoreWaitMs, locks,
                          {TextId::CliSubsUnchanged, TextId::CliSubsInWindow, TextId::CliSubsOtherWriter})) {
    return kExitFailed;
  }
  App app(nullptr, 1.0f, Fonts{}, false, HeadlessAppOptions(dir, locks));
  // Add is exempt because its target is a URL, and the empty target of "refresh --all" names no
  // single subscription to look for.
  if (change.verb != "add" && !change.target.empty() && FindSubscription(app.state, change.target) == nullptr) {
    app.Shutdown();
    std::cerr << "velmora-cli: " << Say(Message(TextId::SubNotFound, change.target)) << "\n";
    return kExitFailed;
  }
  int exit_code = kExitOk;
  if (change.verb == "remove") {
    app.RemoveSubscriptionAndNodes(change.target);
    std::cout << Say(Message(TextId::SubRemoved)) << "\n";
  } else if (change.verb == "add") {
    Subscription draft = change.draft;
    draft.url = change.target;
    if (!app.AddSubscription(draft)) {
      std::cerr << "velmora-cli: " << Say(app.import_message) << "\n";
      exit_code = kExitFailed;
    } else {
      Settle(app);
      // AddSubscription returns only success or failure, so the id is found through the URL once
      // the queue has run. If nothing is found, the message is printed without an id and the
      // command fails.
      const Subscription* added = FindSubscriptionByUrl(app.state, draft.url);
      std::cout << (added ? added->id + "\t" : std::string()) << Say(app.import_message) << "\n";
      if (added == nullptr) exit_code = kExitFailed;
    }
  } else {
    // Ids are copied out because running the queue may change the subscription list, which would
    // leave pointers into it dangling.
    std::vector<std::string> ids;
    for (const Subscription& sub : app.state.subscriptions) {
      if (change.target.empty() || sub.id == change.target) ids.push_back(sub.id);
    }
    // All refreshes start before the one Settle, so they share its two minutes.
    for (const std::string& id : ids) app.RefreshSubscription(id, false);
    Settle(app);
    // One line per subscription: its id and how the refresh went.
    for (const std::string& id : ids) {
      const Subscription* sub = FindSubscription(app.state, id);
      // A subscription that is gone by now gets no line and leaves the exit code as it was.
      if (sub == nullptr) continue;
      if (sub->error.empty()) {
        std::cout << id << "\t" << Say(Message(TextId::SubNodeCount, SubscriptionNodeCount(app.state, id))) << "\n";
      } else {
        std::cout << id << "\t" << Say(Message(TextId::ErrorStatus, sub->error)) << "\n";
        // One failure decides the exit code, but the loop goes on: of three ids with the second
        // failing, three lines are printed and the result is kExitFailed.
        exit_code = kExitFailed;
      }
    }
  }
  app.Shutdown();
  // Overrides exit_code, so a change whose success line is already printed still fails if it could
  // not be saved.
  if (!app.save_error.empty()) {
    std::cerr << "velmora-cli: " << Say(Message(TextId::CliSaveFailed, PathToUtf8(app.servers_path), app.save_error))
              << "\n";
    return kExitFailed;
  }
  return exit_code;
}

// Takes out --data-dir alone; other options stay in args for ReadChange. For list they count as
// extra words, so "list --all" ends in the usage line.
int RunSubs(const Args& input) {
  Args args = input;
  OptionReader options{args};
  std::string dir_text;
  options.Value("--data-dir", dir_text);
  if (options.error || args.empty()) return UsageLine(kUsage);
  const std::filesystem::path dir = DataDirOrDefault(dir_text);
  if (args[0] == "list") return args.size() == 1 ? List(dir) : UsageLine(kUsage);
  Change change;
  int exit_code = kExitOk;
  if (!ReadChange(args, change, exit_code)) return exit_code;
  return RunChange(dir, change);
}

}  // namespace

VELMORA_CLI_COMMAND({"subs", "subs [--data-dir DIR] list|add URL|refresh ID|--all|remove ID", TextId::CliAboutSubs,
                     RunSubs});

}  // namespace velmora::cli
