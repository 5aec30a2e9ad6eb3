/*
 * Scans log lines from the newest backwards for the outbound failure marker and condenses the
 * chain of causes after it into one short message.
 */
#include "core/core_log_reason.h"

#include "base/text.h"

namespace velmora {

std::string CoreFailureLine(const std::vector<std::string>& lines) {
  const std::string marker = "failed to process outbound traffic > ";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const size_t at = it->find(marker);
    if (at == std::string::npos) continue;
    std::vector<std::string> causes;
    const std::string chain = it->substr(at + marker.size());
    for (size_t from = 0;;) {
      const size_t cut = chain.find(" > ", from);
      causes.push_back(chain.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
      if (cut == std::string::npos) break;
      from = cut + 3;
    }
    std::string message;
    // Starts at the second cause from the end: "a > b > c" starts at index 1 and gives "b > c",
    // while a single cause starts at 0.
    for (size_t i = causes.size() >= 2 ? causes.size() - 2 : 0; i < causes.size(); ++i) {
      std::string cause = causes[i];
      // "v2ray.com/core/proxy/vless/encoding: ...", "github.com/xtls/xray-core/...": the part after the module.
      for (const char* module : {"v2ray.com/core/", "github.com/xtls/xray-core/", "github.com/XTLS/Xray-core/"}) {
        // Searching backwards from position 0 can match only at the very start, so a module path
        // inside the text stays.
        if (cause.rfind(module, 0) == 0) cause = cause.substr(std::string(module).size());
      }
      message += (message.empty() ? "" : " > ") + cause;
    }
    return TruncateUtf8(message, 240);
  }
  return {};
}

}  // namespace velmora
