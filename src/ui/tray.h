// The client in the notification area, the same on every system: what its item shows (icon
// state, tooltip, menu) made from the App, what the menu's commands do, and what closing the
// window means (close_action, with the question the first close asks).
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/notification_area.h"
#include "ui/ui.h"

namespace velmora::ui {

// The menu's command ids; a node of the submenu is kTrayNodeBase + its place there.
enum TrayCommand : int {
  kTrayToggle = 1,  // Connect, or Disconnect while a tunnel is up or coming up
  kTrayProxyMode = 2,
  kTrayTunMode = 3,
  kTrayOpen = 4,
  kTrayQuit = 5,
  kTrayNodeBase = 100,
};

// How many of the fastest nodes the submenu lists after the favourites.
inline constexpr size_t kTrayFastestNodes = 10;

// What the window has to do after an item event.
enum class TrayAction { kNone, kRaise, kQuit };

// The item's content for the App's state now, and the nodes behind the submenu's ids.
class TrayMenu {
 public:
  // Made afresh from the App; cheap enough for every pass of the loop (favourites and ten nodes).
  platform::TrayContent Build(const App& app);
  // Applies one event to the App (through its operations, as the screens do).
  TrayAction Handle(Ui& ui, const platform::TrayEvent& event);

 private:
  std::vector<std::string> node_urls_;  // by submenu place, from the last Build
};

// The notifications beside the item: what the App collected, and each subscription that starts
// running out (its last days, or the last tenth of its allowance).
// One at a time (each replaces the one before), at most one a minute of each kind, and none
// while the window is in front (the user sees it there).
class NoticeGate {
 public:
  static constexpr double kSpacingSeconds = 60;
  static constexpr int kSubscriptionDays = 3;

  // Takes app.notices and sends the newest one allowed; now_seconds on App's clock, unix_now
  // the wall clock (for the expiries). A subscription is told of once while it runs out (one a
  // pass, the others in later passes); a renewal in between lets it be told of again.
  void Pass(App& app, platform::NotificationArea& tray, bool window_in_front, double now_seconds, int64_t unix_now);

 private:
  std::map<NoticeKind, double> last_sent_;
  std::set<std::string> told_;  // running-out subscriptions told of (or seen in the window), by id
};

// The icon that shows the tunnel: connected, coming up, lost (down without the user asking) or idle.
platform::TrayIcon TrayIconFor(const App& app);

// What a close by the user does now.
enum class CloseOutcome {
  kQuit,      // the full shutdown
  kHide,      // off the screen, into the notification area
  kMinimize,  // keep running, but there is no notification area to come back from
  kAsk,       // the question first (close_action not stored yet)
};
CloseOutcome DecideClose(const std::string& close_action, platform::TrayPresence presence);

// The close question: opens when ui.close_ask_requested is set. Its answer is left in
// ui.close_answer for the loop; with "don't ask again" it is stored as close_action.
void DrawCloseAskDialog(Ui& ui);

}  // namespace velmora::ui
