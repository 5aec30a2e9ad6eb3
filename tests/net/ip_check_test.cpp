// External IP lookup: the reply shapes of the service table, falling through failing services,
// and a local port that does not accept. The "tunnel" is a loopback server answering as a proxy.
#include "net/ip_check.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/loopback_http.h"

namespace velmora {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedResponse;

// The table's four shapes, on hosts that only the test proxy knows.
std::vector<IpService> Services() {
  return {
      {"one", "http://one.invalid/", "ip", "country_code", "country"},
      {"two", "http://two.invalid/", "query", "countryCode", "country"},
      {"three", "http://three.invalid/", "ip", "country_iso", "country"},
      {"four", "http://four.invalid/?format=json", "ip", "", ""},
  };
}

TEST(IpReply, ShapesOfTheServiceTable) {
  const auto s = Services();
  struct Case {
    size_t service;
    std::string body;
    bool ok;
    std::string ip;
    std::string country;
  };
  const Case cases[] = {
      {0, R"({"ip":"203.0.113.7","country_code":"NL","country":"Netherlands"})", true, "203.0.113.7", "NL Netherlands"},
      {0, R"({"ip":"203.0.113.7","country_code":"","country":"Netherlands"})", true, "203.0.113.7", "Netherlands"},
      {0, R"({"ip":"203.0.113.7","country_code":"NL"})", true, "203.0.113.7", "NL"},
      {0, R"({"ip":"203.0.113.7"})", true, "203.0.113.7", "ONLINE"},
      {0, R"({"ip":"203.0.113.7","country_code":7,"country":["x"]})", true, "203.0.113.7", "ONLINE"},
      {1, R"({"query":"2001:db8::1","countryCode":"DE","country":"Germany","status":"success"})", true, "2001:db8::1",
       "DE Germany"},
      {2, R"({"ip":"198.51.100.2","country_iso":"FI","country":"Finland"})", true, "198.51.100.2", "FI Finland"},
      {3, R"({"ip":"198.51.100.3","country_code":"FI","country":"Finland"})", true, "198.51.100.3", "ONLINE"},
      {0, R"({"ip":17})", false, "", ""},
      {1, R"({"ip":"1.2.3.4"})", false, "", ""},
      {0, R"(["ip","1.2.3.4"])", false, "", ""},
      {0, "1.2.3.4", false, "", ""},
      {0, "", false, "", ""},
  };
  for (const Case& c : cases) {
    IpCheckResult r;
    EXPECT_EQ(ReadIpReply(c.body, s[c.service], r), c.ok) << c.body;
    if (!c.ok) continue;
    EXPECT_EQ(r.ip, c.ip) << c.body;
    EXPECT_EQ(r.country, c.country) << c.body;
    EXPECT_EQ(r.service, s[c.service].label);
  }
}

// A proxy that answers for each service host: a scripted status and body.
struct FakeTunnel {
  std::map<std::string, ScriptedResponse> answers;  // by host; declared first so it outlives the server
  LoopbackHttpServer proxy;
  FakeTunnel() {
    proxy.SetHandler([this](const test::RecordedRequest& request) {
      auto it = answers.find(request.Header("Host"));
      if (it != answers.end()) return it->second;
      ScriptedResponse none;
      none.status = 502;
      return none;
    });
  }
};

ScriptedResponse Answer(int status, const std::string& body) {
  ScriptedResponse r;
  r.status = status;
  r.body = body;
  return r;
}

TEST(LookupExternalIp, A429FromTheFirstServiceFallsThroughToTheSecond) {
  FakeTunnel tunnel;
  tunnel.answers["one.invalid"] = Answer(429, R"({"ip":"1.1.1.1","country_code":"XX"})");
  tunnel.answers["two.invalid"] = Answer(200, R"({"query":"203.0.113.9","countryCode":"NL","country":"Netherlands"})");
  tunnel.answers["three.invalid"] = Answer(200, R"({"ip":"9.9.9.9"})");
  IpCheckResult r = LookupExternalIp(tunnel.proxy.Port(), Services());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.ip, "203.0.113.9");
  EXPECT_EQ(r.country, "NL Netherlands");
  EXPECT_EQ(r.service, "two");
  auto requests = tunnel.proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);  // later services are not asked
  for (const auto& request : requests) {
    EXPECT_EQ(request.Header("Accept"), "application/json");
    EXPECT_EQ(request.Header("User-Agent"), "curl/8.0");
  }
}

TEST(LookupExternalIp, NoUsableAnswerAndNoLocalProxy) {
  FakeTunnel tunnel;
  tunnel.answers["one.invalid"] = Answer(200, "<html>not json</html>");
  tunnel.answers["two.invalid"] = Answer(200, R"({"ip":"1.2.3.4"})");  // wrong key for this service
  tunnel.answers["three.invalid"] = Answer(500, R"({"ip":"1.2.3.4"})");
  tunnel.answers["four.invalid"] = Answer(200, R"({"ip":null})");
  IpCheckResult r = LookupExternalIp(tunnel.proxy.Port(), Services());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.ip.Ru(), Message(TextId::IpNoAnswer).Ru());
  EXPECT_EQ(r.country.Ru(), Message(TextId::CountryChangeNode).Ru());
  EXPECT_EQ(tunnel.proxy.RequestCount(), 4u);

  for (int port : {0, -3, test::UnusedLoopbackPort()}) {
    IpCheckResult off = LookupExternalIp(port, Services());
    EXPECT_FALSE(off.ok);
    EXPECT_EQ(off.ip.Ru(), Message(TextId::IpDisconnected).Ru());
    EXPECT_EQ(off.country, "OFFLINE");
  }
}

TEST(LookupExternalIp, TricklingServicesCannotHoldTheLookup) {
  // Every service trickles its reply; each wait is well inside the time-out, so only the
  // deadlines end it: each request after twice the time-out, the lookup after one per service.
  FakeTunnel tunnel;
  ScriptedResponse trickle = Answer(200, R"({"ip":"203.0.113.9"})" + std::string(100000, ' '));
  trickle.trickle_ms = 30;
  for (const char* host : {"one.invalid", "two.invalid", "three.invalid", "four.invalid"}) tunnel.answers[host] = trickle;
  auto start = std::chrono::steady_clock::now();
  IpCheckResult r = LookupExternalIp(tunnel.proxy.Port(), Services(), 400);
  double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.ip.Ru(), Message(TextId::IpNoAnswer).Ru());
  EXPECT_GE(took, 4 * 400 - 50);
  EXPECT_LT(took, 4 * 400 + 2500);
  // Two requests of twice the time-out use it all. The second's own bound and the lookup's end
  // at the same instant, so a third may still be opened in that instant and cut at once.
  EXPECT_GE(tunnel.proxy.RequestCount(), 2u);
  EXPECT_LE(tunnel.proxy.RequestCount(), 3u);
}

}  // namespace
}  // namespace velmora
