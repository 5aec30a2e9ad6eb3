// The built-in endpoints and the test override file.
#include "net/endpoints.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

// Leaves target alone when the key is missing or holds another type; this is how an override file
// changes single values and keeps the rest.
void TakeString(const nlohmann::json& object, const char* key, std::string& target) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) target = it->get<std::string>();
}

}  // namespace

const Endpoints& DefaultEndpoints() {
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // reference.
  static const Endpoints endpoints = [] {
    Endpoints e;
    e.test_urls = {TestUrl{"http://cp.cloudflare.com/generate_204", "Cloudflare (HTTP 204)"},
                   TestUrl{"https://www.google.com/generate_204", "Google (HTTP 204)"}};
    // An empty key means the service does not report that field; the last entry gives an address
    // and no country.
    e.ip_services = {
        IpService{"ipwho.is", "https://ipwho.is/", "ip", "country_code", "country"},
        IpService{"ip-api.com", "http://ip-api.com/json/", "query", "countryCode", "country"},
        IpService{"ifconfig.co", "https://ifconfig.co/", "ip", "country_iso", "country"},
        IpService{"ipify.org", "https://api.ipify.org/?format=json", "ip", "", ""},
    };
    e.manifest_url = "https://velmoravpn.github.io/update/version.json";
    e.contact_deep_link = "tg://resolve?domain=velmoravpn";
    e.contact_app_web = "https://t.me/velmoravpn";
    e.contact_web = "https://t.me/s/velmoravpn";
    e.clock_urls = {"https://www.cloudflare.com/cdn-cgi/trace", "https://www.google.com/generate_204"};
    e.dns_probe_name = "www.google.com";
    e.dns_check_url = "https://cloudflare-dns.com/dns-query";
    return e;
  }();
  return endpoints;
}

bool ApplyEndpointsOverride(std::string_view json_text, const Endpoints& base, Endpoints& out) {
  // Copied before parsing, so out is usable even when false is returned. CurrentEndpoints relies
  // on this and does not look at the result.
  out = base;
  nlohmann::json doc = nlohmann::json::parse(json_text.begin(), json_text.end(), nullptr, false);
  if (!doc.is_object()) return false;
  auto urls = doc.find("test_urls");
  if (urls != doc.end() && urls->is_array()) {
    // Entries match by position and extra ones are ignored. An entry that is not an object holds
    // its place: [null, {"url":"x"}] changes only the second URL.
    for (size_t i = 0; i < urls->size() && i < out.test_urls.size(); ++i) {
      if (!(*urls)[i].is_object()) continue;
      TakeString((*urls)[i], "url", out.test_urls[i].url);
      TakeString((*urls)[i], "label", out.test_urls[i].label);
    }
  }
  auto services = doc.find("ip_services");
  if (services != doc.end() && services->is_array()) {
    // Unlike the fixed-size lists, this one is replaced as a whole. An empty array leaves no
    // services, and a key missing from an entry stays blank instead of taking a built-in value.
    out.ip_services.clear();
    for (const nlohmann::json& s : *services) {
      if (!s.is_object()) continue;
      IpService service;
      TakeString(s, "label", service.label);
      TakeString(s, "url", service.url);
      TakeString(s, "ip_key", service.ip_key);
      TakeString(s, "country_code_key", service.country_code_key);
      TakeString(s, "country_name_key", service.country_name_key);
      out.ip_services.push_back(std::move(service));
    }
  }
  TakeString(doc, "manifest_url", out.manifest_url);
  TakeString(doc, "contact_deep_link", out.contact_deep_link);
  TakeString(doc, "contact_app_web", out.contact_app_web);
  TakeString(doc, "contact_web", out.contact_web);
  auto clocks = doc.find("clock_urls");
  if (clocks != doc.end() && clocks->is_array()) {
    for (size_t i = 0; i < clocks->size() && i < out.clock_urls.size(); ++i) {
      // An entry that is not a string keeps the built-in URL at that position.
      if ((*clocks)[i].is_string()) out.clock_urls[i] = (*clocks)[i].get<std::string>();
    }
  }
  TakeString(doc, "dns_probe_name", out.dns_probe_name);
  TakeString(doc, "dns_check_url", out.dns_check_url);
  return true;
}

Endpoints CurrentEndpoints() {
  const char* file = std::getenv(kEndpointsEnvVar);
  // An empty variable counts as unset, and a file that cannot be opened also gives the built-in
  // values.
  if (file == nullptr || *file == '\0') return DefaultEndpoints();
  std::ifstream in(file, std::ios::binary);
  if (!in) return DefaultEndpoints();
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Endpoints out;
  ApplyEndpointsOverride(text, DefaultEndpoints(), out);
  return out;
}

const TestUrl& TestUrlAt(const Endpoints& endpoints, int url_target) {
  // Comparing instead of indexing with the raw number keeps the access inside the two entries: -1
  // and 7 both give the first.
  return endpoints.test_urls[url_target == 1 ? 1 : 0];
}

}  // namespace velmora
