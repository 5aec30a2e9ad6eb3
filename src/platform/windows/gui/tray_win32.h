// The notification icon of the main window (Shell_NotifyIconW, version 4): its four pictures
// from the assets folder at the small-icon size of the system's DPI, the tooltip, the context
// menu (the user's choice comes back as WM_COMMAND with the item's id) and the balloon. The
// window procedure hands it the icon's callback messages, the menu's commands and
// "TaskbarCreated", after which the icon is added again (Explorer restarted). Private to
// platform/windows/gui.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/notification_area.h"

namespace velmora::platform {

// The icon's callback message and its id beside the window.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;

class Win32Tray final : public NotificationArea {
 public:
  Win32Tray(HWND hwnd, const std::filesystem::path& assets_dir);
  ~Win32Tray() override;
  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  TrayPresence Presence() const override;
  void Show(const TrayContent& content) override;
  std::vector<TrayEvent> TakeEvents() override;
  bool Notify(const std::string& title, const std::string& body) override;

  // From the window procedure. True when the message was the tray's (the procedure returns 0).
  bool HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam);

 private:
  // Adds the icon (first time, and after TaskbarCreated); true when the shell took it.
  bool Add();
  NOTIFYICONDATAW BaseData() const;
  void OpenMenu(int x, int y);
  bool IsMenuCommand(int id) const;

  HWND hwnd_;
  UINT taskbar_created_ = 0;
  HICON icons_[4] = {};
  TrayContent content_;
  bool added_ = false;
  std::vector<TrayEvent> events_;
};

}  // namespace velmora::platform
