// The Windows system proxy store in the current user's Internet Settings (under Wine, the
// build's private prefix): values written, read back, deleted again on restore.
#include <gtest/gtest.h>

#include "connection/system_proxy.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::TempDir;

// These tests run the proxy code against the current user's live settings, so the fixture brackets
// each one: SetUp reads the present values and TearDown writes them back. In between, a test
// writes a made-up user state, lets SystemProxy apply its own values over it and restore, and
// checks the outcome through fresh reads rather than through the object under test.
class RegistrySandbox : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::ReadProxySnapshot(original)); }
  void TearDown() override { platform::WriteProxySettings(original); }
  ProxySnapshot original;
  TempDir data;
};

// EXPECT is used because the fatal ASSERT form does not compile in a function that returns a
// value.
ProxySnapshot Read() {
  ProxySnapshot s;
  EXPECT_TRUE(platform::ReadProxySnapshot(s));
  return s;
}

TEST_F(RegistrySandbox, ApplyWritesTheThreeValuesAndRestoreDeletesWhatTheUserNeverHad) {
  ProxySnapshot user;
  user.enable = 0;
  user.server = "корп-прокси:3128";  // non-ASCII survives the UTF-16 round trip
  user.has_server = true;
  ASSERT_TRUE(platform::WriteProxySettings(user));
  // user never sets has_override, and this read proves the store really starts without one; the
  // final check of the test depends on that.
  ProxySnapshot before = Read();
  EXPECT_EQ(before.server, "корп-прокси:3128");
  EXPECT_FALSE(before.has_override);

  SystemProxy proxy(data / "proxy_backup.json");
  ASSERT_TRUE(proxy.Apply("127.0.0.1:10808", BuildBypassList("global")));
  ProxySnapshot applied = Read();
  EXPECT_EQ(applied.enable, 1u);
  EXPECT_EQ(applied.server, "127.0.0.1:10808");
  EXPECT_EQ(applied.override, BuildBypassList("global"));
  EXPECT_TRUE(applied.has_override);

  ASSERT_TRUE(proxy.Restore());
  ProxySnapshot after = Read();
  EXPECT_EQ(after.enable, 0u);
  EXPECT_EQ(after.server, "корп-прокси:3128");
  EXPECT_TRUE(after.has_server);
  EXPECT_FALSE(after.has_override);  // absent again, not empty
}

TEST_F(RegistrySandbox, TheNextStartRestoresAfterACrash) {
  ProxySnapshot user;
  user.enable = 1;
  user.server = "corp:8080";
  user.has_server = true;
  user.override = "*.corp";
  user.has_override = true;
  ASSERT_TRUE(platform::WriteProxySettings(user));
  {
    // This object leaves scope with no Restore call. It shares only the backup path with
    // next_start, which must bring back corp:8080 from there.
    SystemProxy crashed(data / "proxy_backup.json");
    ASSERT_TRUE(crashed.Apply("127.0.0.1:10812", "localhost"));
  }
  SystemProxy next_start(data / "proxy_backup.json");
  ASSERT_TRUE(next_start.Restore());
  ProxySnapshot after = Read();
  EXPECT_EQ(after.enable, 1u);
  EXPECT_EQ(after.server, "corp:8080");
  EXPECT_EQ(after.override, "*.corp");
}

}  // namespace
}  // namespace velmora
