// The Windows system proxy store in the current user's Internet Settings (under Wine, the
// build's private prefix): values written, read back, deleted again on restore.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include "connection/system_proxy.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::TempDir;

class RegistrySandbox : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::ReadProxySnapshot(original)); }
  void TearDown() override { platform::WriteProxySettings(original); }
  ProxySnapshot original;
  TempDir data;
};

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

// What WinINet holds for the default connection, asked directly.
struct ConnectionOptions {
  DWORD flags = 0;
  std::string server;  // "(none)" when there is none
  std::string bypass;
};

std::string Utf8(const wchar_t* w) {
  if (w == nullptr) return "(none)";
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  GlobalFree(const_cast<wchar_t*>(w));
  return s;
}

ConnectionOptions QueryDefaultConnection() {
  INTERNET_PER_CONN_OPTIONW options[3] = {};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = sizeof(list);
  list.dwOptionCount = 3;
  list.pOptions = options;
  DWORD size = sizeof(list);
  ConnectionOptions out;
  EXPECT_TRUE(InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size));
  out.flags = options[0].Value.dwValue;
  out.server = Utf8(options[1].Value.pszValue);
  out.bypass = Utf8(options[2].Value.pszValue);
  return out;
}

TEST_F(RegistrySandbox, TheDefaultConnectionCarriesOurProxyWhileConnected) {
  ProxySnapshot user;
  user.enable = 0;
  user.server = "корп-прокси:3128";
  user.has_server = true;
  ASSERT_TRUE(platform::WriteProxySettings(user));
  EXPECT_EQ(QueryDefaultConnection().flags & PROXY_TYPE_PROXY, 0u);

  SystemProxy proxy(data / "proxy_backup.json");
  ASSERT_TRUE(proxy.Apply("127.0.0.1:10808", BuildBypassList("global")));
  ConnectionOptions connected = QueryDefaultConnection();
  EXPECT_NE(connected.flags & PROXY_TYPE_PROXY, 0u);
  EXPECT_EQ(connected.flags & (PROXY_TYPE_AUTO_PROXY_URL | PROXY_TYPE_AUTO_DETECT), 0u);
  EXPECT_EQ(connected.server, "127.0.0.1:10808");
  EXPECT_EQ(connected.bypass, BuildBypassList("global"));
  // The backup keeps the automatic configuration as well (here: none in use).
  ProxySnapshot saved = ParseProxyBackup(test::ReadFileBytes(data / "proxy_backup.json"));
  EXPECT_TRUE(saved.has_auto);
  EXPECT_FALSE(saved.auto_config);
  EXPECT_EQ(saved.server, "корп-прокси:3128");

  ASSERT_TRUE(proxy.Restore());
  ConnectionOptions after = QueryDefaultConnection();
  EXPECT_EQ(after.flags & PROXY_TYPE_PROXY, 0u);
  EXPECT_EQ(after.server, "корп-прокси:3128");
  EXPECT_EQ(after.bypass, "(none)");
}

TEST_F(RegistrySandbox, ABackupOfAnOlderBuildStillRestores) {
  ProxySnapshot user;
  user.enable = 1;
  user.server = "corp:8080";
  user.has_server = true;
  ASSERT_TRUE(platform::WriteProxySettings(user));
  SystemProxy crashed(data / "proxy_backup.json");
  ASSERT_TRUE(crashed.Apply("127.0.0.1:10812", "localhost"));
  // What an older build wrote: the five members only.
  test::WriteFileBytes(data / "proxy_backup.json",
                       R"({"enable":1,"has_override":false,"has_server":true,"override":"","server":"corp:8080"})");
  SystemProxy next_start(data / "proxy_backup.json");
  ASSERT_TRUE(next_start.Restore());
  ProxySnapshot after = Read();
  EXPECT_EQ(after.enable, 1u);
  EXPECT_EQ(after.server, "corp:8080");
  EXPECT_FALSE(after.has_override);
  EXPECT_EQ(QueryDefaultConnection().server, "corp:8080");
}

// A configuration script and auto-detect switched off while connected and back afterwards.
// Wine's WinINet ignores the script URL when it is set and reports neither a script nor
// auto-detect when asked, so this runs on Windows only; the rules themselves are tested over a
// memory store on both systems.
TEST_F(RegistrySandbox, AutomaticConfigurationIsOffWhileConnectedAndBackAfterwards) {
  if (test::RunningUnderWine()) GTEST_SKIP() << "Wine keeps no script URL or auto-detect flag";
  ProxySnapshot user;
  user.has_auto = true;
  user.auto_config = true;
  user.auto_detect = true;
  user.auto_config_url = "http://wpad.corp/proxy.pac";
  ASSERT_TRUE(platform::WriteProxySettings(user));
  SystemProxy proxy(data / "proxy_backup.json");
  ASSERT_TRUE(proxy.Apply("127.0.0.1:10808", "localhost"));
  ProxySnapshot connected = Read();
  EXPECT_FALSE(connected.auto_config);
  EXPECT_FALSE(connected.auto_detect);
  EXPECT_EQ(connected.auto_config_url, "");
  SystemProxy next_start(data / "proxy_backup.json");  // as after a crash
  ASSERT_TRUE(next_start.Restore());
  ProxySnapshot after = Read();
  EXPECT_TRUE(after.auto_config);
  EXPECT_TRUE(after.auto_detect);
  EXPECT_EQ(after.auto_config_url, "http://wpad.corp/proxy.pac");
}

TEST_F(RegistrySandbox, AWriteThatDoesNotStickFails) {
  // Wine keeps no auto-detect flag, so asking for one cannot be read back there.
  if (!test::RunningUnderWine()) GTEST_SKIP() << "Windows keeps the flag";
  ProxySnapshot user;
  user.has_auto = true;
  user.auto_detect = true;
  EXPECT_FALSE(platform::WriteProxySettings(user));
}

}  // namespace
}  // namespace velmora
