// Clipboard text, UTF-8 on our side. Implemented per system (Win32 clipboard, the GLFW window's
// clipboard); the screens reach it only through this interface, tests through a fake.
#pragma once
#include <string>

namespace velmora::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; empty when it holds none or cannot be read.
  virtual std::string GetText() = 0;
  // True when the text was handed to the clipboard.
  virtual bool SetText(const std::string& utf8) = 0;
};

}  // namespace velmora::platform
