// The desktop portal's file chooser (org.freedesktop.portal.FileChooser on the session bus):
// the dialog of whatever desktop runs, sandboxed or not. Private to platform/linux/gui.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/desktop.h"

namespace velmora::platform {

enum class PortalOutcome {
  kWaiting,      // the request is still open (or nothing was started)
  kChosen,       // PortalAnswer::path holds the chosen local file
  kCancelled,    // the user closed the dialog, or chose something that is no local file
  kUnavailable,  // no bus, no portal, or the portal failed: another dialog should be tried
};

struct PortalAnswer {
  PortalOutcome outcome = PortalOutcome::kWaiting;
  std::string path;
};

// One OpenFile request at a time, asked and waited for on a thread of its own so the window
// keeps drawing; the destructor ends a wait still running (the user may leave the dialog open
// while the client quits) and joins the thread.
class PortalPicker {
 public:
  PortalPicker();
  ~PortalPicker();
  PortalPicker(const PortalPicker&) = delete;
  PortalPicker& operator=(const PortalPicker&) = delete;

  // Asks the portal for one picture, with the dialog's title and filter names from texts and,
  // where the parent is known ("x11:<XID>", else empty), kept above that window. False when a
  // request is running.
  bool Start(const ImagePickTexts& texts, const std::string& parent_window);
  // kWaiting while the request runs; its answer once it is in (the thread is joined then).
  PortalAnswer Poll();
  bool Running() const { return thread_.joinable(); }

 private:
  void Run(ImagePickTexts texts, std::string parent_window);

  int cancel_fd_ = -1;  // eventfd: written to end the wait
  std::thread thread_;
  std::mutex mutex_;
  bool done_ = false;
  PortalAnswer answer_;
};

// The Request object a portal creates for a caller's handle_token: the caller's unique bus
// name without its ':' and with '.' as '_', under /org/freedesktop/portal/desktop/request/.
std::string PortalRequestPath(std::string_view unique_name, std::string_view token);

}  // namespace velmora::platform
