// The client's item in the Linux notification area: a StatusNotifierItem with its menu
// (com.canonical.dbusmenu) on the session bus, registered with the session's
// StatusNotifierWatcher, and notifications through org.freedesktop.Notifications. A thread of
// its own owns the bus connection; the interface thread hands it content and takes back events.
// Without a watcher (or one without a host to draw the item) the presence is kAbsent, and it
// becomes kShown again when a watcher with a host appears.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notification_area.h"

namespace velmora::platform {

// One picture of the item in the form the protocol carries: width, height and ARGB32 pixels
// in network byte order.
struct TrayPixmap {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> argb;
};

// The pictures of the four states, each at the sizes found: assets_dir/tray_<state>-<size>.png.
using TrayPixmaps = std::vector<TrayPixmap>[4];

// A RGBA picture (as decoded) in the protocol's ARGB32 network byte order.
TrayPixmap ToTrayPixmap(int width, int height, const unsigned char* rgba);

class StatusNotifier final : public NotificationArea {
 public:
  // wake: called from the bus thread whenever events wait for the interface thread.
  StatusNotifier(const std::filesystem::path& assets_dir, std::function<void()> wake);
  ~StatusNotifier() override;
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  TrayPresence Presence() const override { return presence_.load(); }
  void Show(const TrayContent& content) override;
  std::vector<TrayEvent> TakeEvents() override;
  bool Notify(const std::string& title, const std::string& body) override;

  struct Shared;  // what both threads reach, under its mutex

 private:
  void Loop();
  void Wake();

  std::shared_ptr<Shared> shared_;
  std::atomic<TrayPresence> presence_{TrayPresence::kUnknown};
  std::atomic<bool> bus_open_{false};
  std::atomic<bool> stop_requested_{false};
  TrayContent last_shown_;  // interface thread: what Show was given last
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace velmora::platform
