// HttpGet and MeasureUrlLatency against loopback servers started here, plus the portable
// pieces (header map, best-of-four loop).
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "base/text.h"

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
  ASSERT_TRUE(got.ok) << got.error.Ru();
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
    EXPECT_EQ(got.error.Ru(), c.error) << c.url;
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
  ASSERT_TRUE(got.ok) << got.error.Ru();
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
  ASSERT_TRUE(got.ok) << got.error.Ru();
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
  EXPECT_EQ(got.error.Ru(), Message(TextId::HttpCannotConnect).Ru());
  EXPECT_EQ(target.RequestCount(), 0u);
}

TEST(HttpGet, AnEndlessBodyIsCutJustPastThirtyTwoMebibytesAndStillSucceeds) {
  LoopbackHttpServer server;
  ScriptedResponse endless;
  endless.endless_body = true;
  server.Route("/endless", endless);
  HttpResponse got = HttpGet(HttpRequest{server.Url("/endless")});
  ASSERT_TRUE(got.ok) << got.error.Ru();
  EXPECT_EQ(got.status, 200);
  EXPECT_GT(got.body.size(), kMaxHttpBodyBytes);
  EXPECT_LT(got.body.size(), kMaxHttpBodyBytes + (4u << 20));  // cut after the chunk that crossed
  EXPECT_TRUE(got.body_cut);
  EXPECT_FALSE(HttpGet(HttpRequest{server.Url("/generate_204")}).body_cut);
}

TEST(HttpRedirect, TargetsAndTheStepsThatAreNotFollowed) {
  struct Case {
    std::string from;
    int status;
    std::string location;  // empty: no Location header
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"http://h:1/a/b?q=1", 302, "/c", "http://h:1/c"},
      {"http://h:1/a/b?q=1", 301, "c?d=2", "http://h:1/a/c?d=2"},
      {"http://h:1", 303, "c", "http://h:1/c"},
      {"http://h:1/a/b", 307, "?x", "http://h:1/a/b?x"},
      {"http://h:1/a", 308, "//other:2/p", "http://other:2/p"},
      {"https://h/a", 302, "//other/p", "https://other/p"},
      {"http://h/a", 302, "https://h/secure", "https://h/secure"},
      {"https://h/a", 302, "HTTPS://h/b#part", "HTTPS://h/b"},  // the fragment is dropped
      {"http://h/a#frag", 302, " /b ", "http://h/b"},
      {"http://u:p@h:8/a", 302, "/b", "http://u:p@h:8/b"},
      // Handed back as the answer: https down to http, not a redirect, nowhere to go.
      {"https://h/a", 302, "http://h/plain", std::nullopt},
      {"HTTPS://h/a", 301, "http://other/", std::nullopt},
      {"http://h/a", 302, "ftp://h/file", std::nullopt},
      {"http://h/a", 302, "javascript:alert(1)", std::nullopt},
      {"http://h/a", 302, "http:///nohost", std::nullopt},
      {"http://h/a", 302, "", std::nullopt},
      {"http://h/a", 302, "/b\tc", std::nullopt},
      {"http://h/a", 300, "/b", std::nullopt},
      {"http://h/a", 304, "/b", std::nullopt},
      {"http://h/a", 200, "/b", std::nullopt},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> headers = {{"content-type", "text/plain"}};
    if (!c.location.empty()) headers["location"] = c.location;
    EXPECT_EQ(RedirectTarget(c.from, c.status, headers), c.want) << c.from << " " << c.status << " " << c.location;
  }
  EXPECT_EQ(UrlHost("http://User@WWW.Example.COM:81/x"), "www.example.com");
  EXPECT_EQ(UrlHost("https://[::1]:8443/"), "[::1]");
  EXPECT_EQ(UrlHost("http://h?q=a:b"), "h");
}

TEST(HttpGet, RedirectChainsLoopsAndTheHopsThatAreHandedBack) {
  LoopbackHttpServer server;
  auto hop = [&](int status, const std::string& location) {
    ScriptedResponse r;
    r.status = status;
    r.body = "hop body";
    r.headers = {{"Location", location}};
    return r;
  };
  server.Route("/a", hop(301, "b?step=2"));
  server.Route("/b", hop(307, server.Url("/c")));
  ScriptedResponse end;
  end.body = "the end";
  server.Route("/c", end);
  server.Route("/loop", hop(302, "/loop"));
  server.Route("/elsewhere", hop(302, "ftp://127.0.0.1/file"));

  HttpResponse got = HttpGet(HttpRequest{server.Url("/a")});
  ASSERT_TRUE(got.ok) << got.error.Ru();
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "the end");
  std::vector<std::string> targets;
  for (const auto& r : server.Requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/a", "/b?step=2", "/c"}));

  // Ten redirects are followed; the eleventh makes the request fail.
  size_t before = server.RequestCount();
  got = HttpGet(HttpRequest{server.Url("/loop")});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error.Ru(), Message(TextId::HttpOtherError, 12156).Ru());
  EXPECT_EQ(server.RequestCount() - before, 11u);

  // A redirect that leads nowhere the client can go is itself the answer, with its body.
  got = HttpGet(HttpRequest{server.Url("/elsewhere")});
  ASSERT_TRUE(got.ok) << got.error.Ru();
  EXPECT_EQ(got.status, 302);
  EXPECT_EQ(got.body, "hop body");
  EXPECT_EQ(got.headers["location"], "ftp://127.0.0.1/file");
}

TEST(HttpGet, HeadersMeantForTheUrlsHostStayThereWhenARedirectLeavesIt) {
  // One server under two host names: 127.0.0.1 is the URL's host, localhost another one.
  LoopbackHttpServer server;
  const std::string other = "http://localhost:" + std::to_string(server.Port());
  ScriptedResponse to_same;
  to_same.status = 302;
  to_same.headers = {{"Location", "/second"}};
  server.Route("/first", to_same);
  ScriptedResponse to_other;
  to_other.status = 302;
  to_other.headers = {{"Location", other + "/third"}};
  server.Route("/second", to_other);
  ScriptedResponse back_home;
  back_home.status = 302;
  back_home.headers = {{"Location", server.Url("/last")}};
  server.Route("/third", back_home);
  ScriptedResponse last;
  last.body = "done";
  server.Route("/last", last);

  HttpRequest request;
  request.url = server.Url("/first");
  request.headers = {{"User-Agent", "Private/1 (my-pc)"}, {"x-hwid", "0123"}};
  request.other_host_headers = HttpHeaders{{"User-Agent", "Plain/1"}};
  HttpResponse got = HttpGet(request);
  ASSERT_TRUE(got.ok) << got.error.Ru();
  EXPECT_EQ(got.body, "done");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  struct Seen {
    std::string target, host, agent;
    bool hwid;
  };
  const std::string port = std::to_string(server.Port());
  const Seen want[] = {
      {"/first", "127.0.0.1:" + port, "Private/1 (my-pc)", true},
      {"/second", "127.0.0.1:" + port, "Private/1 (my-pc)", true},
      {"/third", "localhost:" + port, "Plain/1", false},
      // Once the chain has left the URL's host, the private headers are not sent again.
      {"/last", "127.0.0.1:" + port, "Plain/1", false},
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].target, want[i].target) << i;
    EXPECT_EQ(requests[i].Header("Host"), want[i].host) << i;
    EXPECT_EQ(requests[i].Header("User-Agent"), want[i].agent) << i;
    EXPECT_EQ(requests[i].HasHeader("x-hwid"), want[i].hwid) << i;
  }

  // Without headers of its own for other hosts, a request sends the same headers everywhere.
  request.other_host_headers.reset();
  size_t before = server.RequestCount();
  ASSERT_TRUE(HttpGet(request).ok);
  requests = server.Requests();
  ASSERT_EQ(requests.size(), before + 4);
  EXPECT_EQ(requests[before + 2].Header("x-hwid"), "0123");
}

TEST(HttpGet, TheFragmentNeverGoesOnTheWireAndLongUrlsFit) {
  LoopbackHttpServer server;
  const std::string long_query(5000, 'q');
  struct Case {
    std::string url_tail;
    std::string target;
  };
  const Case cases[] = {
      {"/sub#Provider", "/sub"},
      {"/sub?token=1#Provider%20Name", "/sub?token=1"},
      {"#only", "/"},
      {"/long?x=" + long_query + "#f", "/long?x=" + long_query},
      {"/" + std::string(5000, 'p'), "/" + std::string(5000, 'p')},
  };
  for (const Case& c : cases) {
    size_t before = server.RequestCount();
    HttpResponse got = HttpGet(HttpRequest{server.Url("") + c.url_tail});
    EXPECT_TRUE(got.ok) << got.error.Ru() << " " << c.url_tail.substr(0, 40);
    ASSERT_EQ(server.RequestCount(), before + 1) << c.url_tail.substr(0, 40);
    EXPECT_EQ(server.Requests().back().target, c.target) << c.url_tail.substr(0, 40);
  }
  // The latency probe drops it as well.
  size_t before = server.RequestCount();
  EXPECT_GE(MeasureUrlLatency(server.Url("/generate_204#frag"), "", 2000), 1);
  auto requests = server.Requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_EQ(requests[before].target, "/generate_204");
}

TEST(HttpGet, ABodyCutShortIsANetworkErrorNeverAShorterSuccess) {
  LoopbackHttpServer server;
  const std::string body(5000, 'k');
  struct Case {
    const char* what;
    bool chunked;
    long cut_at;
    bool hold;
    std::string error;  // empty: the whole body arrives; "..." : a network error with its code
  };
  const Case cases[] = {
      {"whole, with a length", false, -1, false, ""},
      {"whole, chunked", true, -1, false, ""},
      {"shorter than its length", false, 2500, false, "..."},
      {"silent in the middle of its body", false, 2500, true, "Тайм-аут"},
      {"chunked, cut inside a chunk", true, 2500, false, "..."},
      {"chunked, cut before the last chunk", true, 5 * 1007, false, "..."},
  };
  for (const Case& c : cases) {
    if (c.chunked && c.cut_at >= 0 && test::RunningUnderWine()) {
      // Wine's WinHTTP takes a connection closed inside a chunked body for its end and reports
      // no failure for us to pass on; WinHTTP on Windows fails the read.
      continue;
    }
    ScriptedResponse r;
    r.body = body;
    r.chunked = c.chunked;
    r.cut_body_at = c.cut_at;
    r.hold_after_cut = c.hold;
    server.Enqueue(r);
    HttpRequest request{server.Url("/body")};
    request.timeout_ms = 500;
    HttpResponse got = HttpGet(request);
    EXPECT_EQ(got.ok, c.error.empty()) << c.what << ": " << got.error.Ru();
    if (c.error.empty()) {
      EXPECT_EQ(got.body, body) << c.what;
    } else if (c.error == "...") {
      EXPECT_TRUE(got.error.Is(TextId::HttpOtherError)) << c.what << ": " << got.error.Ru();
    } else {
      EXPECT_EQ(got.error.Ru(), c.error) << c.what;
    }
    EXPECT_EQ(got.status, c.error.empty() ? 200 : 0) << c.what;
  }
}

TEST(HttpGet, ATricklingServerIsCutOffAtTheDeadline) {
  LoopbackHttpServer server;
  ScriptedResponse body_trickle;
  body_trickle.body = std::string(100000, 't');
  body_trickle.trickle_ms = 40;
  server.Route("/body", body_trickle);
  ScriptedResponse head_trickle = body_trickle;
  head_trickle.trickle_head = true;
  head_trickle.headers = {{"X-Padding", std::string(10000, 'p')}};
  server.Route("/head", head_trickle);

  struct Case {
    const char* path;
    uint32_t timeout_ms;
    int deadline_ms;  // 0: none of the caller's own
    double at_least_ms;
    double limit_ms;  // the deadline that ends it at the latest
  };
  const Case cases[] = {
      // No wait between two bytes is longer than the time-out: only twice the time-out ends it.
      {"/body", 400, 0, 800, 800},
      // Headers that never end: the wait for the whole header block counts as one wait.
      {"/head", 400, 0, 400, 800},
      // The caller's earlier deadline.
      {"/body", 5000, 600, 600, 600},
  };
  for (const Case& c : cases) {
    if (std::string(c.path) == "/head" && test::RunningUnderWine()) {
      // Wine's WinHTTP bounds each receive of the header block, not the whole block as WinHTTP
      // on Windows does (its response time-out covers all headers), so this case cannot end there.
      continue;
    }
    auto start = std::chrono::steady_clock::now();
    HttpRequest request{server.Url(c.path)};
    request.timeout_ms = c.timeout_ms;
    if (c.deadline_ms > 0) request.deadline = start + std::chrono::milliseconds(c.deadline_ms);
    HttpResponse got = HttpGet(request);
    double took = MsSince(start);
    EXPECT_FALSE(got.ok) << c.path;
    EXPECT_EQ(got.error.Ru(), Message(TextId::HttpTimeout).Ru()) << c.path;
    EXPECT_GE(took, c.at_least_ms - 50) << c.path;
    EXPECT_LT(took, c.limit_ms + 2500) << c.path;
  }

  // A deadline too near to be met is a time-out before any connection: the server sees nothing.
  const size_t seen = server.RequestCount();
  HttpRequest late{server.Url("/body")};
  late.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
  HttpResponse refused = HttpGet(late);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.Ru(), Message(TextId::HttpTimeout).Ru());
  EXPECT_EQ(server.RequestCount(), seen);

  // A latency probe's exchanges are bounded the same way: four of them, each at most twice 300 ms.
  auto start = std::chrono::steady_clock::now();
  MeasureUrlLatency(server.Url("/body"), "", 300);
  EXPECT_LT(MsSince(start), 4 * 600 + 3000);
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
