// Fuzzes the reading of an address-echo service's reply with each service shape of the table.
#include <cstdint>
#include <string_view>

#include "net/ip_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  static const velmora::IpService services[] = {
      {"one", "", "ip", "country_code", "country"},
      {"two", "", "query", "countryCode", "country"},
      {"three", "", "ip", "country_iso", "country"},
      {"four", "", "ip", "", ""},
  };
  for (const velmora::IpService& service : services) {
    velmora::IpCheckResult result;
    if (velmora::ReadIpReply(body, service, result) && (!result.ok || result.country.empty())) __builtin_trap();
  }
  return 0;
}
