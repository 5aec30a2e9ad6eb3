// The Linux desktop services of the window: clipboard through GLFW, links through xdg-open,
// the picture dialog of the desktop portal, else of zenity or kdialog. Private to
// platform/linux/gui.
#pragma once
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/gui/portal_picker.h"

struct GLFWwindow;

namespace velmora::platform {

class LinuxDesktop final : public Desktop {
 public:
  // window may be null (tests): the dialogs then have no parent.
  explicit LinuxDesktop(GLFWwindow* window) : window_(window) {}
  ~LinuxDesktop() override;

  std::string GetClipboardText() override;
  bool SetClipboardText(const std::string& text) override;
  // The portal first; where it is missing or fails, zenity or kdialog; where neither is
  // installed, kUnavailable (the interface draws its own picker).
  bool StartImagePick(const ImagePickTexts& texts) override;
  PickResult PollImagePick() override;
  bool ShellOpen(const std::string& target) override;

 private:
  bool StartHelper();
  PickResult PollHelper();
  void ReapOpeners(bool wait);

  GLFWwindow* window_;
  PortalPicker portal_;
  ImagePickTexts pick_texts_;
  pid_t picker_pid_ = 0;
  int picker_out_ = -1;
  std::string picker_output_;
  std::mutex openers_mutex_;  // links are opened from worker threads
  std::vector<pid_t> openers_;  // xdg-open runs that outlived their wait
};

// Finds an executable by name on PATH; empty when there is none.
std::string FindOnPath(const std::string& name);

}  // namespace velmora::platform
