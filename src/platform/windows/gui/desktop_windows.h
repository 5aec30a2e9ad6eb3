// The Windows desktop services of the window: clipboard, the common open-file dialog and
// ShellExecuteW. Private to platform/windows/gui.
#pragma once
#include <windows.h>

#include "platform/desktop.h"

namespace velmora::platform {

class WindowsDesktop final : public Desktop {
 public:
  explicit WindowsDesktop(HWND owner) : owner_(owner) {}

  std::string GetClipboardText() override;
  bool SetClipboardText(const std::string& text) override;
  bool StartImagePick(const ImagePickTexts& texts) override;
  PickResult PollImagePick() override;
  bool ShellOpen(const std::string& target) override;

 private:
  HWND owner_;
  PickResult pending_;
};

}  // namespace velmora::platform
