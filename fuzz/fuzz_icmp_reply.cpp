// Fuzzes the recognition of our echo reply in a received ICMP datagram, in every socket mode.
#include <cstdint>
#include <string_view>

#include "platform/icmp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  for (bool ipv6 : {false, true}) {
    for (bool raw : {false, true}) velmora::platform::IsOurEchoReply(datagram, ipv6, raw, 0x1234, raw, 7);
  }
  return 0;
}
