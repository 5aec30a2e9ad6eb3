// Subscription download against loopback servers: the three attempts and their headers, the
// status and failure texts, the expiry text, each body format, and oversized garbage.
#include "net/subscription.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/records.h"
#include "base/text.h"
#include "net/device_identity.h"
#include "support/loopback_http.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedResponse;

// The fragment after # is the node's display name in percent-encoding: "Node%201" has to come back
// as "Node 1", while the key itself is expected back unchanged, fragment included.
const std::string kVless = "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@node1.example:443?security=tls&type=tcp#Node%201";
const std::string kTrojan = "trojan://secret@node2.example:443#Node%202";

// Leaves the status at the default of ScriptedResponse, which the tests rely on being a success.
ScriptedResponse Ok(const std::string& body, test::HeaderList headers = {}) {
  ScriptedResponse r;
  r.body = body;
  r.headers = std::move(headers);
  return r;
}

// The body holds no key, so nothing can be imported from an error answer by accident.
ScriptedResponse Status(int status) {
  ScriptedResponse r;
  r.status = status;
  r.body = "refused";
  return r;
}

// The headers a request carried minus those the HTTP transport adds on its own.
std::vector<std::pair<std::string, std::string>> OurHeaders(const test::RecordedRequest& request) {
  // Names are lowercased only for the filter. The pairs keep their original spelling, order and
  // duplicates, so comparing the result with an expected list checks all three.
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& [name, value] : request.headers) {
    std::string lower = ToLower(name);
    if (lower != "host" && lower != "accept-encoding" && lower != "connection" && lower != "proxy-connection") {
      ours.emplace_back(name, value);
    }
  }
  return ours;
}

// Unix time in whole seconds, the unit of the expire value in the userinfo header.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// GoogleTest builds a new fixture for each test, so every test starts with its own data directory,
// and no queued answers or recorded requests carry over from another test.
class Subscription : public ::testing::Test {
 protected:
  test::TempDir data_;
  LoopbackHttpServer server_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a request must look like once the device facts are left out: the User-Agent loses its
// system and host name part, and the four x- headers are gone. The direct retry, the tunnel
// attempt and a redirect to another host are all held to this list.
const Headers kPlainHeaders = {{"User-Agent", "Happ/4.7.2"}, {"Accept", "*/*"}};

TEST_F(Subscription, A403ThenA200GetsTheNodesAndDeviceHeadersGoOnlyWithTheFirstRequest) {
  server_.Enqueue(Status(403));
  server_.Enqueue(Ok(kVless + "\n" + kTrojan + "\n"));
  FetchOptions options;
  options.device = DeviceFacts{"vm", "Linux", "Debian GNU/Linux 12 (bookworm)", "00112233445566778899aabbccddeeff"};
  SubscriptionResult r = FetchSubscription("  " + server_.Url("/sub?token=1") + "\n", 0, data_.path(), kExpireActive, options);
  ASSERT_TRUE(r.ok) << r.error.Ru();
  ASSERT_EQ(r.keys.size(), 2u);
  EXPECT_EQ(r.keys[0].first, "Node 1");
  EXPECT_EQ(r.keys[0].second, kVless);
  EXPECT_EQ(r.keys[1].second, kTrojan);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.expiry_text, "АКТИВНА");

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/sub?token=1");
  const Headers want = {
      {"User-Agent", "Happ/4.7.2/Linux (vm)"},
      {"Accept", "*/*"},
      {"x-hwid", "00112233445566778899aabbccddeeff"},
      {"x-device-os", "Linux"},
      {"x-ver-os", "Debian GNU/Linux 12 (bookworm)"},
      {"x-device-model", "vm"},
  };
  EXPECT_EQ(OurHeaders(requests[0]), want);
  EXPECT_EQ(OurHeaders(requests[1]), kPlainHeaders);
}

TEST_F(Subscription, TheDeviceHeadersOfEachSystem) {
  struct Case {
    DeviceFacts device;
    Headers want;
  };
  const Case cases[] = {
      {{"DESKTOP-7Q2", "Windows", "11 (Build 22631)", "265af94395638f1f8cdf74429babbdf7"},
       {{"User-Agent", "Happ/4.7.2/Windows (DESKTOP-7Q2)"},
        {"Accept", "*/*"},
        {"x-hwid", "265af94395638f1f8cdf74429babbdf7"},
        {"x-device-os", "Windows"},
        {"x-ver-os", "11 (Build 22631)"},
        {"x-device-model", "DESKTOP-7Q2"}}},
      {{"laptop", "Linux", "Ubuntu 24.04 LTS", "00000000000000000000000000000000"},
       {{"User-Agent", "Happ/4.7.2/Linux (laptop)"},
        {"Accept", "*/*"},
        {"x-hwid", "00000000000000000000000000000000"},
        {"x-device-os", "Linux"},
        {"x-ver-os", "Ubuntu 24.04 LTS"},
        {"x-device-model", "laptop"}}},
  };
  // DeviceHeaders is checked directly, without a server, so the Windows row also runs on a Linux
  // build and the other way round.
  for (const Case& c : cases) EXPECT_EQ(DeviceHeaders(c.device), c.want) << c.device.os_name;

  // Without facts of its own the download tells the provider about this machine: the system's
  // own name (a Linux build says Linux) and an id kept in the data directory.
  server_.Enqueue(Ok(kTrojan));
  ASSERT_TRUE(FetchSubscription(server_.Url("/sub"), 0, data_.path(), kExpireActive).ok);
  const test::RecordedRequest sent = server_.Requests().back();
  const std::string os = test::IsWindowsBuild() ? "Windows" : "Linux";
  EXPECT_EQ(sent.Header("x-device-os"), os);
  EXPECT_TRUE(StartsWith(sent.Header("User-Agent"), "Happ/4.7.2/" + os + " (")) << sent.Header("User-Agent");
  EXPECT_EQ(sent.Header("x-hwid").size(), 32u);
  // DeviceId is called after the download with the same directory, so a match means that the id
  // was stored or can be reproduced, not drawn anew for each request.
  EXPECT_EQ(sent.Header("x-hwid"), DeviceId(data_.path()));  // the same id on every call
}

TEST_F(Subscription, ARedirectToAnotherHostGetsTheRequestWithoutTheDeviceHeaders) {
  // localhost is the same server under another host name than the URL's 127.0.0.1.
  ScriptedResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", "http://localhost:" + std::to_string(server_.Port()) + "/mirror"}};
  server_.Route("/sub", moved);
  server_.Route("/mirror", Ok(kTrojan));
  FetchOptions options;
  options.device = DeviceFacts{"my-pc", "Windows", "10", "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"};
  SubscriptionResult r = FetchSubscription(server_.Url("/sub"), 0, data_.path(), kExpireActive, options);
  ASSERT_TRUE(r.ok) << r.error.Ru();
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("x-hwid"), "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f");
  EXPECT_EQ(requests[1].target, "/mirror");
  EXPECT_EQ(OurHeaders(requests[1]), kPlainHeaders);
}

TEST_F(Subscription, TheThirdAttemptGoesThroughTheLocalTunnelPortAndIsUsedWhateverItsStatus) {
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/sub";
  struct Case {
    ScriptedResponse proxy_answer;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {Ok(kTrojan), true, ""},
      {Status(502), false, "Сервер подписки ответил HTTP 502"},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer proxy;
    proxy.SetHandler([&](const test::RecordedRequest&) { return c.proxy_answer; });
    SubscriptionResult r = FetchSubscription(unreachable, proxy.Port(), data_.path(), kExpireActive);
    EXPECT_EQ(r.ok, c.ok) << r.error.Ru();
    EXPECT_EQ(r.error.Ru(), c.error);
    ASSERT_EQ(proxy.RequestCount(), 1u);
    auto sent = proxy.Requests()[0];
    EXPECT_EQ(OurHeaders(sent), kPlainHeaders);
  }
  // Without a tunnel there is no third attempt.
  SubscriptionResult r = FetchSubscription(unreachable, 0, data_.path(), kExpireActive);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.Ru(), Message(TextId::SubscriptionUnavailable, Message(TextId::HttpCannotConnect)).Ru());
}

TEST_F(Subscription, ErrorStatusesOnBothDirectAttemptsKeepTheFirstAnswer) {
  // The retry replaces the first answer only when it succeeds.
  server_.Enqueue(Status(403));
  server_.Enqueue(Status(500));
  SubscriptionResult r = FetchSubscription(server_.Url("/sub"), 0, data_.path(), kExpireActive);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.Ru(), Message(TextId::SubscriptionHttpStatus, 403).Ru());
  EXPECT_EQ(server_.RequestCount(), 2u);
}

TEST_F(Subscription, ExpiryFromTheUserinfoHeaderAndTheBody) {
  const int64_t in_45_days = Now() + 45 * 86400 + 3 * 3600;
  struct Case {
    test::HeaderList headers;
    std::string body;
    std::string want_prefix;
    std::string want_suffix;
  };
  const Case cases[] = {
      {{}, kVless, "АКТИВНА", ""},
      {{{"Subscription-Userinfo", "upload=1; download=2; total=3; expire=" + std::to_string(in_45_days)}},
       kVless, "ДО ", " (45 ДН.)"},
      {{{"subscription-userinfo", "upload=1; download=2; total=3; expire=0"}}, kVless, "АКТИВНА", ""},
      {{{"subscription-userinfo", "upload=1; total=3"}}, kVless, "АКТИВНА", ""},
      // The body's own expiry entry wins over the header.
      {{{"subscription-userinfo", "expire=" + std::to_string(in_45_days)}},
       kVless + "\nvless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@x.example:1#%D0%94%D0%BD%D0%B5%D0%B9%20%D0%BE%D1%81%D1%82%D0%B0%D0%BB%D0%BE%D1%81%D1%8C%3A%2012",
       "ДНЕЙ ОСТАЛОСЬ: 12", ""},
  };
  for (const Case& c : cases) {
    server_.Enqueue(Ok(c.body, c.headers));
    SubscriptionResult r = FetchSubscription(server_.Url("/sub"), 0, data_.path(), kExpireActive);
    ASSERT_TRUE(r.ok) << r.error.Ru();
    EXPECT_TRUE(StartsWith(r.expiry_text, c.want_prefix)) << r.expiry_text;
    EXPECT_TRUE(r.expiry_text.size() >= c.want_suffix.size() &&
                r.expiry_text.compare(r.expiry_text.size() - c.want_suffix.size(), c.want_suffix.size(),
                                      c.want_suffix) == 0)
        << r.expiry_text;
    if (c.want_suffix.empty()) {
      EXPECT_EQ(r.expiry_text, c.want_prefix);
    }
  }
}

TEST_F(Subscription, BodiesOfEachFormat) {
  const std::string lines = kVless + "\r\n\r\n" + kTrojan + "\n";
  const std::string json_array =
      R"([{"remarks":"Full A","outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"a.example","port":443,"users":[{"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}]}]}}]}])";
  struct Case {
    std::string body;
    size_t keys;
  };
  const Case cases[] = {
      {lines, 2},
      {Base64Encode(lines), 2},
      {json_array, 1},
      {Base64Encode(json_array), 1},
  };
  for (const Case& c : cases) {
    server_.Enqueue(Ok(c.body));
    SubscriptionResult r = FetchSubscription(server_.Url("/sub"), 0, data_.path(), kExpireActive);
    ASSERT_TRUE(r.ok) << r.error.Ru() << " for " << c.body.substr(0, 40);
    EXPECT_EQ(r.keys.size(), c.keys) << c.body.substr(0, 40);
  }
}

TEST_F(Subscription, BodiesWithoutKeysGiveTheDecodingError) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"", "В подписке нет поддерживаемых узлов."},
      {"maintenance until noon",
       "Не найдено ни одного ключа (vless/vmess/trojan/ss/hy2/json) и это не ссылка на подписку."},
  };
  for (const Case& c : cases) {
    server_.Enqueue(Ok(c.body));
    SubscriptionResult r = FetchSubscription(server_.Url("/sub"), 0, data_.path(), kExpireActive);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.Ru(), c.error);
    EXPECT_TRUE(r.keys.empty());
  }
}

TEST_F(Subscription, ABodyPastThirtyTwoMebibytesIsAnErrorNeverAPartialList) {
  std::string garbage;
  for (int i = 0; garbage.size() < 65536; ++i) garbage += "\x01\xfe garbage <" + std::to_string(i) + "> %%% \n";
  std::string keys;  // every line a whole key: a cut list would import up to the cut one
  while (keys.size() < 65536) keys += kVless + "\n";
  for (const std::string& block : {garbage, keys}) {
    ScriptedResponse huge;
    huge.endless_body = true;
    huge.endless_block = block;
    server_.Route("/huge", huge);
    auto start = std::chrono::steady_clock::now();
    SubscriptionResult r = FetchSubscription(server_.Url("/huge"), 0, data_.path(), kExpireActive);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.Ru(), Message(TextId::SubscriptionUnavailable, Message(TextId::BodyTooLarge)).Ru());
    EXPECT_TRUE(r.keys.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
}

TEST_F(Subscription, ATricklingProviderCannotHoldTheDownload) {
  // Every attempt trickles; a running tunnel adds the third. Each wait is well inside the
  // time-out, so only the deadlines end it: the whole download by three time-outs.
  ScriptedResponse trickle = Ok(std::string(100000, 'x'));
  trickle.trickle_ms = 30;
  server_.SetHandler([&](const test::RecordedRequest&) { return trickle; });
  LoopbackHttpServer tunnel;
  tunnel.SetHandler([&](const test::RecordedRequest&) { return trickle; });
  FetchOptions options;
  options.timeout_ms = 500;
  auto start = std::chrono::steady_clock::now();
  SubscriptionResult r = FetchSubscription(server_.Url("/sub"), tunnel.Port(), data_.path(), kExpireActive, options);
  double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.Ru(), Message(TextId::SubscriptionUnavailable, Message(TextId::HttpTimeout)).Ru());
  EXPECT_GE(took, 3 * 500 - 50);
  EXPECT_LT(took, 3 * 500 + 2500);
  // The first attempt had its own limit (twice the time-out), which left time for the second.
  EXPECT_EQ(server_.RequestCount(), 2u);
  EXPECT_EQ(tunnel.RequestCount(), 0u);
}

// ExpiryText takes the current time as an argument, which makes these cases independent of the
// clock. An empty result means no usable expiry; the download then shows the active text, as the
// expire=0 row of the earlier expiry test demonstrates.
TEST(ExpiryText, ValuesAndTheirTexts) {
  // Noon UTC of 17 May 2030: the same local date in every time zone from UTC-11 to UTC+11.
  const int64_t expire = 1905249600;
  const std::string e = std::to_string(expire);
  struct Case {
    std::string value;
    int64_t now;
    std::string want;
  };
  // Days are whole: 86399 seconds left is one short of a day and gives 0, and a past date gives 0,
  // not a negative count. The number may follow a blank and ends at the first non-digit, so "xyz"
  // is ignored. Zero, negative, missing and overflowing numbers give no text, and the name is
  // case-sensitive. In the last row the leading expire=0 decides, although a valid one follows.
  const Case cases[] = {
      {"expire=" + e, expire - 45 * 86400 - 3 * 3600, "ДО 17.05.2030 (45 ДН.)"},
      {"upload=0; download=10; total=100; expire=" + e, expire - 86399, "ДО 17.05.2030 (0 ДН.)"},
      {" expire=" + e + " ;", expire + 1000, "ДО 17.05.2030 (0 ДН.)"},  // in the past
      {"expire= " + e + "xyz", expire - 2 * 86400, "ДО 17.05.2030 (2 ДН.)"},
      {"expire=0", 0, ""},
      {"expire=-5", 0, ""},
      {"expire=", 0, ""},
      {"expire=abc", 0, ""},
      {"expire=99999999999999999999", 0, ""},
      {"Expire=" + e, 0, ""},
      {"upload=1;download=2", 0, ""},
      {"", 0, ""},
      {"expire=0; expire=" + e, 0, ""},  // only the first expire= counts
  };
  for (const Case& c : cases) EXPECT_EQ(ExpiryText(c.value, c.now), c.want) << c.value;
}

}  // namespace
}  // namespace velmora
