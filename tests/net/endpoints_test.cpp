// The built-in endpoints keep the shapes the client relies on, and the test override file
// replaces exactly the values it names.
#include "net/endpoints.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace velmora {
namespace {

// Checks the built-in endpoint table, the JSON override laid over it, and the lookup of a test URL
// by index. The built-in values are compared mostly by scheme, path ending and response keys, so a
// host can change without breaking the tests. Override tests use the same defaults as their base
// and compare the result with them.
bool EndsWith(const std::string& text, const std::string& tail) {
  // The size check must come first: with a longer tail the unsigned subtraction would wrap round
  // and compare would throw.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Endpoints, BuiltInValuesHaveTheRequiredShapes) {
  const Endpoints& e = DefaultEndpoints();
  EXPECT_TRUE(StartsWith(e.test_urls[0].url, "http://"));
  EXPECT_TRUE(EndsWith(e.test_urls[0].url, "/generate_204"));
  EXPECT_EQ(e.test_urls[0].label, "Cloudflare (HTTP 204)");
  EXPECT_TRUE(StartsWith(e.test_urls[1].url, "https://"));
  EXPECT_TRUE(EndsWith(e.test_urls[1].url, "/generate_204"));
  EXPECT_EQ(e.test_urls[1].label, "Google (HTTP 204)");

  // Fatal, because the loop below indexes four entries.
  ASSERT_EQ(e.ip_services.size(), 4u);
  const char* schemes[] = {"https://", "http://", "https://", "https://"};
  // Each row holds the keys for the address, country code and country name; the last service
  // supplies only an address.
  const char* keys[][3] = {{"ip", "country_code", "country"},
                           {"query", "countryCode", "country"},
                           {"ip", "country_iso", "country"},
                           {"ip", "", ""}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(StartsWith(e.ip_services[i].url, schemes[i])) << i;
    EXPECT_FALSE(e.ip_services[i].label.empty());
    EXPECT_EQ(e.ip_services[i].ip_key, keys[i][0]);
    EXPECT_EQ(e.ip_services[i].country_code_key, keys[i][1]);
    EXPECT_EQ(e.ip_services[i].country_name_key, keys[i][2]);
  }
  EXPECT_TRUE(StartsWith(e.manifest_url, "https://"));
  EXPECT_TRUE(EndsWith(e.manifest_url, "/version.json"));
}

TEST(Endpoints, TheOverrideReplacesOnlyWhatItNames) {
  const Endpoints& base = DefaultEndpoints();
  Endpoints out;
  ASSERT_TRUE(ApplyEndpointsOverride(
      R"({"test_urls":[{"url":"http://127.0.0.1:1/generate_204"}],
          "ip_services":[{"label":"local","url":"http://127.0.0.1:2/","ip_key":"ip"}],
          "manifest_url":"http://127.0.0.1:3/version.json", "contact_web": 5, "unknown": true})",
      base, out));
  EXPECT_EQ(out.test_urls[0].url, "http://127.0.0.1:1/generate_204");
  // The two lists behave differently: test_urls is merged by position and field, so this label and
  // the second entry survive, whereas ip_services is replaced whole, going from four entries to
  // one.
  EXPECT_EQ(out.test_urls[0].label, base.test_urls[0].label);
  EXPECT_EQ(out.test_urls[1].url, base.test_urls[1].url);
  ASSERT_EQ(out.ip_services.size(), 1u);
  EXPECT_EQ(out.ip_services[0].label, "local");
  EXPECT_EQ(out.ip_services[0].country_code_key, "");
  EXPECT_EQ(out.manifest_url, "http://127.0.0.1:3/version.json");
  EXPECT_EQ(out.contact_web, base.contact_web);  // wrong type: kept

  for (const char* bad : {"", "[1]", "{", "null"}) {
    Endpoints kept;
    EXPECT_FALSE(ApplyEndpointsOverride(bad, base, kept)) << bad;
    // A rejected text still leaves the output filled with the base values.
    EXPECT_EQ(kept.manifest_url, base.manifest_url);
  }
}

TEST(Endpoints, UrlTargetOutsideTheTableCountsAsTheFirst) {
  const Endpoints& e = DefaultEndpoints();
  // Comparing addresses shows that the lookup returns a reference into the table itself, not a
  // copy.
  EXPECT_EQ(&TestUrlAt(e, 0), &e.test_urls[0]);
  EXPECT_EQ(&TestUrlAt(e, 1), &e.test_urls[1]);
  EXPECT_EQ(&TestUrlAt(e, 7), &e.test_urls[0]);
  EXPECT_EQ(&TestUrlAt(e, -1), &e.test_urls[0]);
}

}  // namespace
}  // namespace velmora
