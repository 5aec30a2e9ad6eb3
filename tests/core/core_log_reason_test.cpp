// The core's reason for a failed request, read from its log.
#include "core/core_log_reason.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// In the second case the [1] line loses to the later [2] line, and the closing socks line is
// passed over because it reports no outbound failure. Of the three causes in the [2] line the last
// two stay, without their "github.com/xtls/xray-core/" and "v2ray.com/core/" prefixes.
TEST(CoreFailureLine, TakesTheLastOutboundChainCutToItsLastTwoCauses) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {"no outbound failure", {"[Info] started", "[Warning] app/dispatcher: default route"}, ""},
      {"the last of several, module paths removed",
       {"[Info] [1] proxy/http: failed to process outbound traffic > old > reason",
        "[Info] [2] app/proxyman/outbound: failed to process outbound traffic > github.com/xtls/xray-core/proxy/vless/outbound: "
        "failed to find an available destination > github.com/xtls/xray-core/common/retry: all retry attempts failed > "
        "v2ray.com/core/transport/internet: connection refused",
        "[Info] [2] proxy/socks: connection ends"},
       "common/retry: all retry attempts failed > transport/internet: connection refused"},
      {"a single cause", {"x failed to process outbound traffic > proxy/trojan: bad password"}, "proxy/trojan: bad password"},
  };
  for (const Case& c : cases) EXPECT_EQ(CoreFailureLine(c.lines), c.expected) << c.what;
  const std::string long_cause(400, 'x');
  // A cause of 400 characters is cut to its first 240, and the three dots come on top of that, 243
  // in all.
  EXPECT_EQ(CoreFailureLine({"failed to process outbound traffic > " + long_cause}), std::string(240, 'x') + "...");
}

}  // namespace
}  // namespace velmora
