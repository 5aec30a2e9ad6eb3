// Opening a link or a file with the system's default handler. Implemented per system.
#pragma once
#include <string>

namespace velmora::platform {

class Shell {
 public:
  virtual ~Shell() = default;
  // True when a handler took target (a URL or a path).
  virtual bool Open(const std::string& target) = 0;
};

}  // namespace velmora::platform
