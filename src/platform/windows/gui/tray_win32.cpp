// The main window's notification icon; see tray_win32.h.
#include "platform/windows/gui/tray_win32.h"

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "platform/windows/gui/wide_text.h"

namespace velmora::platform {
namespace {

constexpr const wchar_t* kIconFiles[] = {L"tray_idle.ico", L"tray_connecting.ico", L"tray_connected.ico",
                                         L"tray_lost.ico"};

// Copies text into a fixed field of the icon's data, cut short (never inside a surrogate pair)
// where it does not fit.
template <size_t N>
void CopyField(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide = ToWide(text);
  if (wide.size() >= N) {
    size_t n = N - 1;
    if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    wide.resize(n);
  }
  std::wmemcpy(field, wide.c_str(), wide.size() + 1);
}

void AppendItems(HMENU menu, const std::vector<TrayMenuItem>& items) {
  for (const TrayMenuItem& item : items) {
    if (item.label.empty()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const std::wstring label = ToWide(item.label);
    UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED) | (item.checked ? MF_CHECKED : MF_UNCHECKED);
    if (!item.children.empty()) {
      HMENU sub = CreatePopupMenu();
      AppendItems(sub, item.children);
      AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), label.c_str());
      continue;
    }
    AppendMenuW(menu, flags, static_cast<UINT_PTR>(item.id), label.c_str());
    if (item.checked) {
      // The chosen one of a group: a dot rather than a tick.
      MENUITEMINFOW info = {};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_FTYPE;
      info.fType = MFT_STRING | MFT_RADIOCHECK;
      SetMenuItemInfoW(menu, static_cast<UINT>(item.id), FALSE, &info);
    }
  }
}

bool HasCommand(const std::vector<TrayMenuItem>& items, int id) {
  return std::any_of(items.begin(), items.end(), [id](const TrayMenuItem& item) {
    return (item.id == id && item.id > 0 && item.enabled) || HasCommand(item.children, id);
  });
}

}  // namespace

Win32Tray::Win32Tray(HWND hwnd, const std::filesystem::path& assets_dir) : hwnd_(hwnd) {
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // The small-icon size follows the system's DPI (the process is system-DPI aware): 16 at 96 DPI,
  // 24 at 144; each file holds every size from 16 to 64.
  const int cx = GetSystemMetrics(SM_CXSMICON);
  const int cy = GetSystemMetrics(SM_CYSMICON);
  for (size_t i = 0; i < std::size(kIconFiles); ++i) {
    icons_[i] = static_cast<HICON>(
        LoadImageW(nullptr, (assets_dir / kIconFiles[i]).c_str(), IMAGE_ICON, cx, cy, LR_LOADFROMFILE));
  }
  Add();
}

Win32Tray::~Win32Tray() {
  NOTIFYICONDATAW data = BaseData();
  Shell_NotifyIconW(NIM_DELETE, &data);
  for (HICON icon : icons_) {
    if (icon != nullptr) DestroyIcon(icon);
  }
}

NOTIFYICONDATAW Win32Tray::BaseData() const {
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof(data);
  data.hWnd = hwnd_;
  data.uID = kTrayIconId;
  return data;
}

bool Win32Tray::Add() {
  NOTIFYICONDATAW data = BaseData();
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icons_[static_cast<size_t>(content_.icon)];
  CopyField(data.szTip, content_.tooltip.empty() ? std::string("Velmora VPN") : content_.tooltip);
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (added_) {
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return added_;
}

TrayPresence Win32Tray::Presence() const { return added_ ? TrayPresence::kShown : TrayPresence::kAbsent; }

void Win32Tray::Show(const TrayContent& content) {
  if (content == content_) return;
  const bool looks_changed = content.icon != content_.icon || content.tooltip != content_.tooltip;
  content_ = content;
  if (!looks_changed) return;  // the menu is made from content_ when it opens
  if (!added_) {
    Add();
    return;
  }
  NOTIFYICONDATAW data = BaseData();
  data.uFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.hIcon = icons_[static_cast<size_t>(content_.icon)];
  CopyField(data.szTip, content_.tooltip);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) Add();  // the shell lost it without telling us
}

std::vector<TrayEvent> Win32Tray::TakeEvents() {
  std::vector<TrayEvent> taken;
  taken.swap(events_);
  return taken;
}

bool Win32Tray::Notify(const std::string& title, const std::string& body) {
  if (!added_) return false;
  NOTIFYICONDATAW data = BaseData();
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
  CopyField(data.szInfoTitle, title);
  CopyField(data.szInfo, body);
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool Win32Tray::IsMenuCommand(int id) const { return HasCommand(content_.menu, id); }

void Win32Tray::OpenMenu(int x, int y) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  AppendItems(menu, content_.menu);
  // The menu closes when the user clicks elsewhere only if our window is in front; the posted
  // message afterwards lets a second right click open it again at once.
  SetForegroundWindow(hwnd_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  // The choice arrives as WM_COMMAND (HandleMessage), the same path the tests drive.
  TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, x, y, hwnd_, nullptr);
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

bool Win32Tray::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (taskbar_created_ != 0 && msg == taskbar_created_) {
    Add();
    return true;
  }
  if (msg == kTrayCallbackMessage) {
    // Version 4: the event in the low word of lParam, the anchor point in wParam.
    switch (LOWORD(lparam)) {
      case NIN_SELECT:
      case NIN_KEYSELECT:
        events_.push_back({TrayEventKind::kActivate, 0});
        break;
      case WM_CONTEXTMENU:
        OpenMenu(static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam)));
        break;
      default:
        break;
    }
    return true;
  }
  if (msg == WM_COMMAND && HIWORD(wparam) == 0 && lparam == 0) {
    const int id = LOWORD(wparam);
    if (!IsMenuCommand(id)) return false;
    events_.push_back({TrayEventKind::kCommand, id});
    return true;
  }
  return false;
}

}  // namespace velmora::platform
