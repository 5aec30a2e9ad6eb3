// Recognises a bind that failed because the address was in use, in the words the cores use.
#include "support/port_taken.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <string_view>

namespace velmora::test {

std::string PortTakenNote(const std::string& output) {
  // v2ray/Go and POSIX: "bind: address already in use"; Winsock's text for WSAEADDRINUSE;
  // the stand-in core: "cannot listen on the HTTP inbound"; the manager, when another program
  // holds the first HTTP port of its range (no other test process uses that range, so the port
  // is held from outside): "Порт 10808 занят, используется 10810".
  static constexpr std::array<std::string_view, 4> kSigns = {
      "address already in use", "only one usage of each socket address", "cannot listen on the http inbound",
      " занят, используется "};
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view sign : kSigns) {
      if (lower.find(sign) != std::string::npos) return std::string("\n") + kPortTakenMarker + ": " + line;
    }
  }
  return "";
}

}  // namespace velmora::test
