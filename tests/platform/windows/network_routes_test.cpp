// The IP helper's adapters and best route as the doctor reads them: the system answers, every
// adapter has a name and an index, and the route out (when there is one) leaves by a listed one.
#include <gtest/gtest.h>

#include "platform/network_routes.h"

namespace velmora {
namespace {

TEST(WindowsRouteFacts, TheAdaptersAndTheRouteOutAreRead) {
  const platform::RouteFacts facts = platform::QueryRouteFacts("1.1.1.1");
  ASSERT_TRUE(facts.known);
  ASSERT_FALSE(facts.links.empty());
  bool route_listed = facts.route_link == 0;
  for (const platform::NetworkLink& link : facts.links) {
    EXPECT_FALSE(link.name.empty());
    EXPECT_NE(link.index, 0u) << link.name;
    route_listed = route_listed || link.index == facts.route_link;
  }
  EXPECT_TRUE(route_listed) << facts.route_link;
  EXPECT_FALSE(platform::QueryRouteFacts("not an address").known);
}

}  // namespace
}  // namespace velmora
