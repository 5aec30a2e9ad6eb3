// Clipboard text in CF_UNICODETEXT, the picture dialog (GetOpenFileNameW) and ShellExecuteW.
#include "platform/windows/gui/desktop_windows.h"

#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstring>

#include "platform/windows/gui/wide_text.h"

namespace velmora::platform {

// Serves the clipboard, the picture choice and link opening through Win32 calls, converting
// between UTF-8 and UTF-16 on the way. Each clipboard function opens and closes the clipboard
// within one call. A picture choice takes two steps: StartImagePick blocks in the dialog and
// stores the outcome in pending_, which PollImagePick then hands out once.
std::string WindowsDesktop::GetClipboardText() {
  if (!OpenClipboard(nullptr)) return {};
  std::string text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = ToUtf8(wide);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

bool WindowsDesktop::SetClipboardText(const std::string& text) {
  const std::wstring wide = ToWide(text);
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  bool handed_over = false;
  // CF_UNICODETEXT needs the terminating zero, so "ab" takes 6 bytes.
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* target = GlobalLock(memory)) {
      std::memcpy(target, wide.c_str(), bytes);
      GlobalUnlock(memory);
      handed_over = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    // After a successful SetClipboardData the system owns the memory; it is freed here only if
    // that did not happen.
    if (!handed_over) GlobalFree(memory);
  }
  CloseClipboard();
  return handed_over;
}

bool WindowsDesktop::StartImagePick(const ImagePickTexts& texts) {
  // The common dialog keeps its own title ("Open"). The filter list: name, patterns, name,
  // patterns, each ended by a NUL, and one more NUL at the end.
  std::wstring filter = ToWide(texts.pictures);
  filter += L'\0';
  filter += L"*.png;*.jpg;*.jpeg;*.bmp;*.gif";
  filter += L'\0';
  filter += ToWide(texts.all_files);
  filter += L'\0';
  filter += L"*.*";
  filter += L'\0';
  wchar_t file[520] = {};
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner_;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = file;
  ofn.nMaxFile = 520;
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  // Modal: the dialog runs its own message loop and has answered when this returns.
  if (GetOpenFileNameW(&ofn)) {
    pending_ = PickResult{PickState::kChosen, ToUtf8(file)};
  } else {
    pending_ = PickResult{PickState::kCancelled, {}};
  }
  return true;
}

PickResult WindowsDesktop::PollImagePick() {
  PickResult result = pending_;
  pending_ = PickResult{};
  return result;
}

bool WindowsDesktop::ShellOpen(const std::string& target) {
  if (!IsOpenableLink(target)) return false;
  // Called from a worker thread: the shell wants COM in a single-threaded apartment there.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", ToWide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace velmora::platform
