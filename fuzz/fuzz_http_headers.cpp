// Fuzzes the parsing of a raw response header block into the header map, and where a redirect in
// it leads: a target is always a web URL without a fragment, never a step from https to http.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "net/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto map = velmora::ParseHeaderBlock(std::string_view(reinterpret_cast<const char*>(data), size));
  // (Trim is not idempotent on purpose: white space after a leading byte order mark stays.)
  for (const auto& entry : map) {
    if (entry.first != velmora::ToLower(entry.first)) __builtin_trap();
  }
  for (const char* base : {"http://h:8/a/b?q", "https://h/a"}) {
    std::optional<std::string> next = velmora::RedirectTarget(base, 302, map);
    if (!next) continue;
    if (!velmora::IsHttpUrl(*next) || next->find('#') != std::string::npos) __builtin_trap();
    if (base[4] == 's' && !velmora::StartsWithNoCase(*next, "https://")) __builtin_trap();
  }
  return 0;
}
