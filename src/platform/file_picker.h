// Asking the user for a picture file (the QR import). Implemented per system; the dialog is owned
// by the client's window, which the implementation holds.
#pragma once
#include <optional>
#include <string>

namespace velmora::platform {

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // The chosen file's path in UTF-8, or nothing when the user cancelled or no dialog could be shown.
  virtual std::optional<std::string> PickImageFile() = 0;
};

}  // namespace velmora::platform
