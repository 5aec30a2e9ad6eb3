// The time-outs of the network services at their real values: servers that answer just inside
// and just outside each one. The six cases wait in parallel, so the test takes about one of the
// longest waits rather than their sum.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app/records.h"
#include "base/text.h"
#include "net/ip_check.h"
#include "net/subscription.h"
#include "net/update_check.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedResponse;

// How far inside and outside each time-out the servers answer: wide enough for a loaded machine.
constexpr int kInsideMs = 2000;
constexpr int kOutsideMs = 2500;

ScriptedResponse Reply(const std::string& body, int delay_ms) {
  ScriptedResponse r;
  r.body = body;
  r.delay_ms = delay_ms;
  return r;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(TimeOuts, SubscriptionIpCheckAndUpdateCheckAtTheirBoundaries) {
  const std::string key = "trojan://secret@node.example:443#Node";
  const std::string ip_reply = R"({"ip":"203.0.113.7","country_code":"NL","country":"Netherlands"})";
  const std::string manifest = R"({"latest_version":"9.9.9"})";
  test::TempDir temp;

  // Subscription, 14 s: the first attempt's answer is used when it comes in time; otherwise the
  // client gives up on it and the second attempt (answered at once) brings the nodes.
  LoopbackHttpServer sub_inside, sub_outside;
  sub_inside.Enqueue(Reply(key, 14000 - kInsideMs));
  sub_outside.Enqueue(Reply(key, 14000 + kOutsideMs));
  sub_outside.Enqueue(Reply(key, 0));
  SubscriptionResult sub_in_result, sub_out_result;
  double sub_in_ms = 0, sub_out_ms = 0;

  // External IP, 6 s per service: service one answers late or in time, service two at once.
  ScriptedResponse ip_late = Reply(ip_reply, 6000 + kOutsideMs);
  ScriptedResponse ip_in_time = Reply(ip_reply, 6000 - kInsideMs);
  ScriptedResponse ip_at_once = Reply(R"({"ip":"198.51.100.2"})", 0);
  auto proxy_for = [&](const ScriptedResponse& first) {
    return [&, first](const test::RecordedRequest& request) {
      return request.Header("Host") == "one.invalid" ? first : ip_at_once;
    };
  };
  const std::vector<IpService> services = {
      {"one", "http://one.invalid/", "ip", "country_code", "country"},
      {"two", "http://two.invalid/", "ip", "", ""},
  };
  LoopbackHttpServer ip_inside, ip_outside;
  ip_inside.SetHandler(proxy_for(ip_in_time));
  ip_outside.SetHandler(proxy_for(ip_late));
  IpCheckResult ip_in_result, ip_out_result;
  double ip_in_ms = 0, ip_out_ms = 0;

  // Update check, 5 s: a late manifest is a time-out.
  LoopbackHttpServer up_inside, up_outside;
  up_inside.Route("/version.json", Reply(manifest, 5000 - kInsideMs));
  up_outside.Route("/version.json", Reply(manifest, 5000 + kOutsideMs));
  bool up_in_found = false, up_out_found = true;
  double up_in_ms = 0, up_out_ms = 0;

  const std::vector<std::function<void()>> cases = {
      [&] {
        auto start = std::chrono::steady_clock::now();
        sub_in_result = FetchSubscription(sub_inside.Url("/sub"), 0, temp / "a", kExpireActive);
        sub_in_ms = MsSince(start);
      },
      [&] {
        auto start = std::chrono::steady_clock::now();
        sub_out_result = FetchSubscription(sub_outside.Url("/sub"), 0, temp / "b", kExpireActive);
        sub_out_ms = MsSince(start);
      },
      [&] {
        auto start = std::chrono::steady_clock::now();
        ip_in_result = LookupExternalIp(ip_inside.Port(), services);
        ip_in_ms = MsSince(start);
      },
      [&] {
        auto start = std::chrono::steady_clock::now();
        ip_out_result = LookupExternalIp(ip_outside.Port(), services);
        ip_out_ms = MsSince(start);
      },
      [&] {
        auto start = std::chrono::steady_clock::now();
        up_in_found = RunUpdateCheck(up_inside.Url("/version.json"), temp / "in.txt").has_value();
        up_in_ms = MsSince(start);
      },
      [&] {
        auto start = std::chrono::steady_clock::now();
        up_out_found = RunUpdateCheck(up_outside.Url("/version.json"), temp / "out.txt").has_value();
        up_out_ms = MsSince(start);
      },
  };
  std::vector<std::thread> threads;
  for (const auto& run : cases) threads.emplace_back(run);
  for (std::thread& t : threads) t.join();

  EXPECT_TRUE(sub_in_result.ok) << sub_in_result.error.Ru();
  EXPECT_EQ(sub_inside.RequestCount(), 1u);
  EXPECT_GE(sub_in_ms, 14000 - kInsideMs);
  EXPECT_TRUE(sub_out_result.ok) << sub_out_result.error.Ru();
  EXPECT_EQ(sub_outside.RequestCount(), 2u);
  EXPECT_GE(sub_out_ms, 14000);
  EXPECT_LT(sub_out_ms, 14000 + kOutsideMs);  // gave up before the late answer came

  EXPECT_EQ(ip_in_result.service, "one");
  EXPECT_EQ(ip_in_result.country, "NL Netherlands");
  EXPECT_GE(ip_in_ms, 6000 - kInsideMs);
  EXPECT_EQ(ip_out_result.service, "two");
  EXPECT_EQ(ip_out_result.ip, "198.51.100.2");
  EXPECT_GE(ip_out_ms, 6000);
  EXPECT_LT(ip_out_ms, 6000 + kOutsideMs);

  EXPECT_TRUE(up_in_found);
  EXPECT_GE(up_in_ms, 5000 - kInsideMs);
  EXPECT_FALSE(up_out_found);
  EXPECT_GE(up_out_ms, 5000);
  EXPECT_LT(up_out_ms, 5000 + kOutsideMs);
  auto lines = Split(test::ReadFileBytes(temp / "out.txt"), '\n');
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "HTTP ERROR: 0 | " + Message(TextId::HttpTimeout).En());
}

}  // namespace
}  // namespace velmora
