// Reading the core's counters out of its /debug/vars document: what counts as known, as zero and
// as unknown.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/core_traffic.h"

namespace velmora {
namespace {

TEST(CoreTraffic, OnlyAStatsObjectGivesFiguresAndAMissingCounterIsZero) {
  struct Case {
    std::string vars;
    std::optional<CoreTraffic> expected;
  };
  const std::vector<Case> cases = {
      // The real core's shape: the proxy's counters beside others, which do not count.
      {R"({"cmdline":["xray"],"stats":{"inbound":{"http-in":{"downlink":9,"uplink":9}},
          "outbound":{"direct":{"downlink":7,"uplink":7},"proxy":{"downlink":74460,"uplink":10231}}}})",
       CoreTraffic{10231, 74460}},
      {R"({"stats":{"outbound":{"proxy":{"downlink":18446744073709551615,"uplink":0}}}})",
       CoreTraffic{0, 18446744073709551615ull}},
      // Counting, but nothing has gone through the node yet: its counters are not made.
      {R"({"stats":{"inbound":{},"outbound":{},"user":{}}})", CoreTraffic{0, 0}},
      {R"({"stats":{}})", CoreTraffic{0, 0}},
      {R"({"stats":{"outbound":{"proxy":{"downlink":5}}}})", CoreTraffic{0, 5}},
      // Not counting, or not the document of a core.
      {R"({"cmdline":["xray"],"memstats":{"Alloc":1}})", std::nullopt},
      {R"({"stats":null})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"404 page not found", std::nullopt},
      {"", std::nullopt},
      // A counter that is not a byte count makes the whole reading unknown, never a guess.
      {R"({"stats":{"outbound":{"proxy":{"downlink":-1,"uplink":3}}}})", std::nullopt},
      {R"({"stats":{"outbound":{"proxy":{"downlink":1.5,"uplink":3}}}})", std::nullopt},
      {R"({"stats":{"outbound":{"proxy":{"downlink":"12","uplink":3}}}})", std::nullopt},
      {R"({"stats":{"outbound":{"proxy":[]}}})", std::nullopt},
      {R"({"stats":{"outbound":[]}})", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<CoreTraffic> got = ParseCoreTraffic(c.vars);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.vars;
    if (!got) continue;
    EXPECT_EQ(got->up, c.expected->up) << c.vars;
    EXPECT_EQ(got->down, c.expected->down) << c.vars;
  }
}

}  // namespace
}  // namespace velmora
