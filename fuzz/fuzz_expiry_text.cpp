// Fuzzes ExpiryText: the first 8 bytes are "now", the rest the subscription-userinfo value.
#include <cstdint>
#include <cstring>
#include <string>

#include "net/subscription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t now = 0;
  if (size >= sizeof(now)) {
    std::memcpy(&now, data, sizeof(now));
    data += sizeof(now);
    size -= sizeof(now);
  }
  std::string text = velmora::ExpiryText(std::string_view(reinterpret_cast<const char*>(data), size), now);
  if (!text.empty() && text.rfind("ДО ", 0) != 0) __builtin_trap();
  return 0;
}
