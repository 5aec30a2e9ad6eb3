// LookupExternalIp and the reading of the services' JSON replies.
#include "net/ip_check.h"

#include <nlohmann/json.hpp>

#include "core/local_ports.h"
#include "net/http_client.h"

namespace velmora {
namespace {

// The string under key, or empty when the key is not named, absent or not a JSON string.
std::string StringMember(const nlohmann::json& object, const std::string& key) {
  // Services without a country member have an empty key in the table; without this return, a reply
  // member whose name is "" would be taken for the country.
  if (key.empty()) return "";
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

bool ReadIpReply(std::string_view body, const IpService& service, IpCheckResult& out) {
  // With a null callback and exceptions off, malformed text gives a discarded value, which
  // is_object turns down along with arrays and bare values.
  nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!doc.is_object()) return false;
  auto ip = doc.find(service.ip_key);
  if (ip == doc.end() || !ip->is_string()) return false;
  // out is written only from here on, so a false return leaves it as it was passed in.
  out.ok = true;
  out.ip = ip->get<std::string>();
  out.service = service.label;
  std::string code = StringMember(doc, service.country_code_key);
  std::string name = StringMember(doc, service.country_name_key);
  // DE and Germany give "DE Germany"; when both are empty the last branch stores an empty name,
  // which the line after the chain replaces.
  if (!code.empty() && !name.empty()) {
    out.country = code + " " + name;
  } else if (!code.empty()) {
    out.country = code;
  } else {
    out.country = name;
  }
  if (out.country.empty()) out.country = kCountryOnline;
  return true;
}

IpCheckResult LookupExternalIp(int port, const std::vector<IpService>& services, uint32_t timeout_ms,
                               std::stop_token stop) {
  IpCheckResult result;
  if (port <= 0 || !CanConnectLocal(port, 20)) {
    result.ip = Message(TextId::IpDisconnected);
    result.country = kCountryOffline;
    return result;
  }
  // One deadline is shared by all requests: three services at 6000 ms give 18000 ms. The product
  // is taken in 64 bits, so a large timeout_ms does not wrap.
  const SteadyTime deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(uint64_t{timeout_ms} * services.size());
  for (const IpService& service : services) {
    if (stop.stop_requested()) break;
    HttpRequest request;
    request.deadline = deadline;
    request.url = service.url;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "curl/8.0"}};
    request.timeout_ms = timeout_ms;
    request.proxy = "127.0.0.1:" + std::to_string(port);
    request.stop = stop;
    HttpResponse response = HttpGet(request);
    if (!response.ok || response.status != 200) continue;
    IpCheckResult answer;
    if (ReadIpReply(response.body, service, answer)) return answer;
  }
  // A stop request ends here too, so its result reads the same as one where no service answered.
  result.ip = Message(TextId::IpNoAnswer);
  result.country = Message(TextId::CountryChangeNode);
  return result;
}

IpCheckResult LookupExternalIp(int port, std::stop_token stop) {
  return LookupExternalIp(port, CurrentEndpoints().ip_services, kIpCheckTimeoutMs, std::move(stop));
}

}  // namespace velmora
