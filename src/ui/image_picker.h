// Choosing a picture for QR import: the desktop's own file dialog where the system has one,
// otherwise a small picker drawn here (a list of folders and pictures), so a machine without
// any desktop helper can still import from a file. The window keeps drawing while either is open.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace velmora::ui {

class ImagePicker {
 public:
  // Starts choosing, with the dialog titled in the interface's language; start_dir is where the
  // drawn picker opens (its own last folder afterwards).
  void Open(platform::Desktop& desktop, bool english, const std::filesystem::path& start_dir);
  // Once per frame inside the interface frame: draws the own picker while it is open and
  // collects the desktop dialog's answer. The chosen file's path (UTF-8), once; nothing while
  // open, after a cancel, or when nothing was started.
  std::optional<std::string> Update(platform::Desktop& desktop, bool english);
  bool IsOpen() const { return mode_ != Mode::kClosed; }

  // The drawn picker's folder and its entries (folders first, then files; by name).
  struct Entry {
    std::string name;  // UTF-8
    bool is_dir = false;
  };
  const std::filesystem::path& Folder() const { return folder_; }
  const std::vector<Entry>& Entries() const { return entries_; }
  void SetShowAllFiles(bool all);

 private:
  enum class Mode { kClosed, kDesktop, kOwn };
  void OpenOwn();
  void ChangeFolder(const std::filesystem::path& folder);
  std::optional<std::string> DrawOwn(bool english);

  Mode mode_ = Mode::kClosed;
  bool popup_requested_ = false;
  bool show_all_ = false;
  std::filesystem::path start_dir_;
  std::filesystem::path folder_;
  std::vector<Entry> entries_;
  int selected_ = -1;
};

// True for the picture types the picker lists by default (png, jpg, jpeg, bmp, gif; any case).
bool IsPictureFileName(const std::string& name);

}  // namespace velmora::ui
