// Every remote endpoint the client talks to, fixed at build time in one place. Tests (and only
// they) point the client elsewhere with the environment variable VELMORA_ENDPOINTS naming a
// JSON file whose keys override single values.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr const char kEndpointsEnvVar[] = "VELMORA_ENDPOINTS";

struct TestUrl {
  std::string url;
  std::string label;
};

struct IpService {
  std::string label;
  std::string url;
  std::string ip_key;
  std::string country_code_key;  // empty: the service gives no country code
  std::string country_name_key;  // empty: the service gives no country name
};

struct Endpoints {
  std::array<TestUrl, 2> test_urls;  // indexed by the url_target setting
  std::vector<IpService> ip_services;
  std::string manifest_url;
  std::string contact_deep_link;
  std::string contact_app_web;  // web address of the messenger, used when the deep link fails
  std::string contact_web;      // the "Web" item of the contact menu
  // The doctor's device steps: two HTTPS servers whose Date the clock is held against, a public
  // name the system resolver is asked for, and the DNS-over-HTTPS (JSON) service that answers
  // for it a second time (through the tunnel when one runs).
  std::array<std::string, 2> clock_urls;
  std::string dns_probe_name;
  std::string dns_check_url;
};

// The built-in values.
const Endpoints& DefaultEndpoints();

// base with the values of a JSON object applied: "test_urls" (array of {"url","label"}),
// "ip_services" (array of {"label","url","ip_key","country_code_key","country_name_key"}),
// "manifest_url", "contact_deep_link", "contact_app_web", "contact_web", "clock_urls" (array of
// two strings), "dns_probe_name", "dns_check_url". Keys that are missing or
// of the wrong type keep base's value. False (base unchanged in out) when the text is not an object.
bool ApplyEndpointsOverride(std::string_view json_text, const Endpoints& base, Endpoints& out);

// The endpoints in force: the built-in values, overridden by the file that VELMORA_ENDPOINTS
// names when it is set (read on every call, so a test can switch files).
Endpoints CurrentEndpoints();

// TestUrls[url_target]; an index outside 0..1 counts as 0.
const TestUrl& TestUrlAt(const Endpoints& endpoints, int url_target);

}  // namespace velmora
