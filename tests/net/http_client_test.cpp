// HttpGet and MeasureUrlLatency against loopback servers started here, plus the portable
// pieces (header map, best-of-four loop).
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/loopback_http.h"
#include "support/test_os.h"

namespace velmora {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedResponse;

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(HttpHeaders, LinesWithAColonBecomeLowerCasedTrimmedEntriesAndLaterOnesWin) {
  auto map = ParseHeaderBlock("HTTP/1.1 200 OK\r\n  Content-Type :  text/plain \r\nX-A: 1\r\nx-a: 2\r\n"
                              "Location: http://h:1/p\r\nno colon here\r\nEmpty:\r\n\r\n");
  std::map<std::string, std::string> want = {
      {"content-type", "text/plain"}, {"x-a", "2"}, {"location", "http://h:1/p"}, {"empty", ""}};
  EXPECT_EQ(map, want);
  EXPECT_EQ(BuildHeaderBlock({{"A", "1"}, {"B", ""}}), "A: 1\r\nB: \r\n");
}

TEST(HttpLatency, BestOfFourKeepsTheSmallestPositiveValueAndStopsWhenTheFirstFails) {
  struct Case {
    std::vector<int> results;
    int want;
    size_t calls;
  };
  const Case cases[] = {
      {{180, 95, -1, 97}, 95, 4},
      {{-1, 5, 5, 5}, -1, 1},
      {{40, -1, -1, -1}, 40, 4},
      {{7, 9, 8, 7}, 7, 4},
  };
  for (const Case& c : cases) {
    size_t calls = 0;
    int pauses = 0;
    int got = BestOfFourLatency([&] { return c.results[calls++]; }, [&] { ++pauses; });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(pauses, static_cast<int>(c.calls) - 1);
  }
  EXPECT_EQ(TimedGetResult(true, 200, 0.2), 1);
  EXPECT_EQ(TimedGetResult(true, 399, 12.9), 12);
  EXPECT_EQ(TimedGetResult(true, 404, 12.0), -1);
  EXPECT_EQ(TimedGetResult(true, 199, 12.0), -1);
  EXPECT_EQ(TimedGetResult(false, 200, 12.0), -1);
}

TEST(HttpGet, ReturnsStatusHeaderMapAndBodyAndSendsOurHeadersInOrder) {
  LoopbackHttpServer server;
  ScriptedResponse r;
  r.status = 201;
  r.body = std::string("line1\nline2\0binary", 18);
  r.headers = {{"X-Dup", "first"}, {"X-DUP", "second"}, {"Subscription-Userinfo", " expire=1 "}};
  server.Route("/data", r);

  HttpRequest request;
  request.url = server.Url("/data?x=1&y=%20");
  request.headers = {{"User-Agent", "Test/1"}, {"Accept", "*/*"}, {"x-custom", "v"}};
  HttpResponse got = HttpGet(request);
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.status, 201);
  EXPECT_EQ(got.body, r.body);
  EXPECT_EQ(got.headers["x-dup"], "second");
  EXPECT_EQ(got.headers["subscription-userinfo"], "expire=1");
  EXPECT_EQ(got.headers.count("X-Dup"), 0u);
  EXPECT_GT(got.elapsed_ms, 0.0);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /data?x=1&y=%20 HTTP/1.1");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Test/1");
  std::vector<std::string> ours;
  for (const std::string& name : requests[0].HeaderNames()) {
    if (name == "user-agent" || name == "accept" || name == "x-custom") ours.push_back(name);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"user-agent", "accept", "x-custom"}));

  // Without our own User-Agent the client names itself.
  HttpGet(HttpRequest{server.Url("/generate_204")});
  EXPECT_EQ(server.Requests().back().Header("User-Agent"), "Velmora/2.0");
}

TEST(HttpGet, FailuresCarryTheirTexts) {
  LoopbackHttpServer slow;
  ScriptedResponse late;
  late.delay_ms = 4000;
  slow.Route("/slow", late);

  struct Case {
    std::string url;
    uint32_t timeout_ms;
    std::string error;
  };
  const Case cases[] = {
      {"127.0.0.1/no-scheme", 2000, "Неверный URL"},
      {"ftp://127.0.0.1/", 2000, "Неверный URL"},
      {"http:///path-only", 2000, "Неверный URL"},
      {"http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/", 2000, "Не удалось подключиться"},
      {slow.Url("/slow"), 300, "Тайм-аут"},
      // An empty label: the resolver refuses the name locally, no query leaves the machine.
      {"http://a..b/", 2000, "Домен не найден"},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    HttpRequest request;
    request.url = c.url;
    request.timeout_ms = c.timeout_ms;
    HttpResponse got = HttpGet(request);
    EXPECT_FALSE(got.ok) << c.url;
    EXPECT_EQ(got.status, 0) << c.url;
    EXPECT_EQ(got.error, c.error) << c.url;
    EXPECT_LT(MsSince(start), 2500.0) << c.url;  // the slow server is cut off by the time-out
  }
}

TEST(HttpGet, ErrorStatusesAreResponses) {
  LoopbackHttpServer server;
  for (int status : {404, 500, 304}) {
    ScriptedResponse r;
    r.status = status;
    r.body = status == 304 ? "" : "text";
    server.Route("/s" + std::to_string(status), r);
    HttpResponse got = HttpGet(HttpRequest{server.Url("/s" + std::to_string(status))});
    EXPECT_TRUE(got.ok) << status;
    EXPECT_EQ(got.status, status);
    EXPECT_EQ(got.body, r.body);
  }
}

TEST(HttpGet, FollowsARedirectOnPlainHttp) {
  LoopbackHttpServer server;
  ScriptedResponse hop;
  hop.status = 302;
  hop.headers = {{"Location", server.Url("/final")}};
  server.Route("/start", hop);
  ScriptedResponse final_answer;
  final_answer.body = "arrived";
  final_answer.headers = {{"X-Final", "yes"}};
  server.Route("/final", final_answer);
  HttpResponse got = HttpGet(HttpRequest{server.Url("/start")});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "arrived");
  EXPECT_EQ(got.headers["x-final"], "yes");
  EXPECT_EQ(got.headers.count("location"), 0u);  // only the final response's headers
}

TEST(HttpGet, AProxyIsUsedEvenForALoopbackTarget) {
  ScriptedResponse via;  // outlives the server's threads, which read it
  via.body = "from proxy";
  LoopbackHttpServer target;
  LoopbackHttpServer proxy;
  proxy.SetHandler([&](const test::RecordedRequest&) { return via; });
  HttpRequest request;
  request.url = target.Url("/through?q=1");
  request.proxy = proxy.HostPort();
  HttpResponse got = HttpGet(request);
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.body, "from proxy");
  EXPECT_EQ(target.RequestCount(), 0u);
  ASSERT_EQ(proxy.RequestCount(), 1u);
  // Absolute-form as a proxy expects (Wine's WinHTTP sends the origin form instead).
  std::string sent = proxy.Requests()[0].target;
  EXPECT_TRUE(sent == target.Url("/through?q=1") || (test::RunningUnderWine() && sent == "/through?q=1")) << sent;

  // A proxy port where nothing listens is a connection failure, not a direct request.
  request.proxy = "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort());
  got = HttpGet(request);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, "Не удалось подключиться");
  EXPECT_EQ(target.RequestCount(), 0u);
}

TEST(HttpGet, AnEndlessBodyIsCutJustPastThirtyTwoMebibytesAndStillSucceeds) {
  LoopbackHttpServer server;
  ScriptedResponse endless;
  endless.endless_body = true;
  server.Route("/endless", endless);
  HttpResponse got = HttpGet(HttpRequest{server.Url("/endless")});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_GT(got.body.size(), kMaxHttpBodyBytes);
  EXPECT_LT(got.body.size(), kMaxHttpBodyBytes + (4u << 20));  // cut after the chunk that crossed
}

TEST(MeasureUrlLatency, FourRequestsOnOneConnectionAndStatusRules) {
  LoopbackHttpServer server;
  ScriptedResponse moved;
  moved.status = 301;
  moved.body = "moved body";
  moved.headers = {{"Location", server.Url("/elsewhere")}};
  server.Route("/moved", moved);

  ScriptedResponse ok;
  ok.body = "ok";
  server.Route("/ok", ok);
  EXPECT_GE(MeasureUrlLatency(server.Url("/ok"), "", 2000), 1);
  EXPECT_EQ(server.RequestCount(), 4u);
  EXPECT_EQ(server.ConnectionCount(), 1);
  for (const auto& r : server.Requests()) {
    EXPECT_EQ(r.target, "/ok");
    EXPECT_EQ(r.Header("Connection"), "keep-alive");
  }
  // (Wine's WinHTTP opens a new connection after each 204, so reuse is checked on the 200 above.)
  EXPECT_GE(MeasureUrlLatency(server.Url("/generate_204"), "", 2000), 1);

  EXPECT_GE(MeasureUrlLatency(server.Url("/moved"), "", 2000), 1);  // 3xx counts, and is not followed
  for (const auto& r : server.Requests()) EXPECT_NE(r.target, "/elsewhere");

  size_t before = server.RequestCount();
  EXPECT_EQ(MeasureUrlLatency(server.Url("/missing"), "", 2000), -1);  // 404: the first fails
  EXPECT_EQ(server.RequestCount(), before + 1);

  EXPECT_EQ(MeasureUrlLatency("ftp://127.0.0.1/", "", 2000), -1);
  EXPECT_EQ(MeasureUrlLatency("127.0.0.1/generate_204", "", 2000), -1);
}

TEST(MeasureUrlLatency, AFirstRequestThatTimesOutEndsTheMeasurement) {
  LoopbackHttpServer server;
  ScriptedResponse late;
  late.delay_ms = 3000;
  server.Route("/late", late);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MeasureUrlLatency(server.Url("/late"), "", 300), -1);
  EXPECT_LT(MsSince(start), 2500.0);
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(MeasureUrlLatency, GoesThroughTheProxy) {
  ScriptedResponse no_content;  // outlives the server's threads, which read it
  no_content.status = 204;
  LoopbackHttpServer target;
  LoopbackHttpServer proxy;
  proxy.SetHandler([&](const test::RecordedRequest&) { return no_content; });
  EXPECT_GE(MeasureUrlLatency(target.Url("/generate_204"), proxy.HostPort(), 2000), 1);
  EXPECT_EQ(target.RequestCount(), 0u);
  EXPECT_EQ(proxy.RequestCount(), 4u);
}

}  // namespace
}  // namespace velmora
