// Fuzzes the parsing of a raw response header block into the header map.
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "net/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto map = velmora::ParseHeaderBlock(std::string_view(reinterpret_cast<const char*>(data), size));
  // (Trim is not idempotent on purpose: white space after a leading byte order mark stays.)
  for (const auto& entry : map) {
    if (entry.first != velmora::ToLower(entry.first)) __builtin_trap();
  }
  return 0;
}
