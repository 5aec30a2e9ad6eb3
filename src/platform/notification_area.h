// The client's item in the desktop's notification area: an icon that follows the tunnel, a
// one-line tooltip, a menu of commands and short notifications. Windows: a notification icon on
// the main window; Linux: a StatusNotifierItem with its menu over the session bus. The interface
// thread describes what the item shows and takes back what the user did with it.
#pragma once
#include <string>
#include <vector>

namespace velmora::platform {

enum class TrayIcon { kIdle, kConnecting, kConnected, kLost };

// One line of the menu: a command (id > 0), a separator (empty label) or a submenu (children).
struct TrayMenuItem {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool checked = false;  // drawn as the chosen one of a group (radio mark)
  std::vector<TrayMenuItem> children;

  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayContent {
  TrayIcon icon = TrayIcon::kIdle;
  std::string tooltip;  // UTF-8, one line
  std::vector<TrayMenuItem> menu;

  bool operator==(const TrayContent&) const = default;
};

enum class TrayEventKind {
  kActivate,  // the icon was clicked (Windows: left click; Linux: the item activated)
  kCommand,   // a menu line was chosen: TrayEvent::command is its id
};

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::kActivate;
  int command = 0;

  bool operator==(const TrayEvent&) const = default;
};

enum class TrayPresence {
  kUnknown,  // still being found out (Linux: the session's watcher has not answered yet)
  kShown,    // the item is in a notification area now
  kAbsent,   // there is none: a hidden window could never be brought back, so never hide it
};

class NotificationArea {
 public:
  virtual ~NotificationArea() = default;

  virtual TrayPresence Presence() const = 0;
  // What the item shows from now on; the same content again costs nothing.
  virtual void Show(const TrayContent& content) = 0;
  // What the user did since the last call, oldest first.
  virtual std::vector<TrayEvent> TakeEvents() = 0;
  // A short notification beside the item (Windows: the icon's balloon; Linux: the desktop's
  // notification service). False when it could not be shown.
  virtual bool Notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace velmora::platform
