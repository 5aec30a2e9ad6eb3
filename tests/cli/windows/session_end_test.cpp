// velmora-cli connect --system-proxy at the end of the Windows session: its hidden window gets
// WM_QUERYENDSESSION and WM_ENDSESSION, and by the time WM_ENDSESSION returns (after which
// Windows ends the process) the user's proxy settings are back. Needs a desktop to create
// windows on (under Wine, a display).
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/proxy_settings.h"
#include "platform/stop_signal.h"
#include "support/cli_session.h"
#include "support/core_fixtures.h"
#include "support/test_paths.h"
#include "support/tunnel_harness.h"

namespace velmora {
namespace {

using test::CliSession;
using test::TempDir;

struct Search {
  DWORD pid;
  HWND found;
};

// The session-end window that the process `pid` created, or null.
HWND SessionWindowOf(long pid) {
  Search search{static_cast<DWORD>(pid), nullptr};
  EnumWindows(
      [](HWND window, LPARAM arg) -> BOOL {
        auto* s = reinterpret_cast<Search*>(arg);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == s->pid && lstrcmpW(name, platform::kSessionEndWindowClass) == 0) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool CanCreateWindows() {
  platform::SessionEndWatch probe;
  return probe.Active();
}

TEST(SessionEnd, TheProxyIsBackBeforeWmEndSessionReturns) {
  if (!CanCreateWindows()) GTEST_SKIP() << "no desktop to create windows on (under Wine: no display)";
  TempDir dir;
  platform::ProxySnapshot original;
  ASSERT_TRUE(platform::ReadProxySnapshot(original));
  platform::ProxySnapshot user;
  user.enable = 1;
  user.server = "corp.example:3128";
  user.has_server = true;
  ASSERT_TRUE(platform::WriteProxySettings(user));

  auto core = test::MakeFakeCore(dir.path(), "good");
  CliSession cli({"connect", test::TestKey("Logoff"), "--system-proxy", "--data-dir", (dir / "data").string(),
                  "--core-dir", core.parent_path().string()});
  ASSERT_TRUE(cli.WaitForLine("\"kind\":\"Connected\"", 20000)) << cli.Output();
  platform::ProxySnapshot during;
  ASSERT_TRUE(platform::ReadProxySnapshot(during));
  EXPECT_EQ(during.server.rfind("127.0.0.1:", 0), 0u) << during.server;

  HWND window = nullptr;
  ASSERT_TRUE(test::WaitUntil([&] { return (window = SessionWindowOf(cli.Pid())) != nullptr; }, 5000));
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &answer));
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));  // the session may end
  ASSERT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 20000, &answer));
  // Windows would end the process now: everything must already be in order.
  platform::ProxySnapshot back;
  ASSERT_TRUE(platform::ReadProxySnapshot(back));
  EXPECT_EQ(back.enable, 1u);
  EXPECT_EQ(back.server, "corp.example:3128");
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "proxy_backup.json"));
  EXPECT_TRUE(cli.HasLine("{\"kind\":\"Disconnected\",\"attempt\":0,\"text\":\"Отключено.\",\"latency_ms\":-1,\"failures\":0}"))
      << cli.Output();
  cli.Kill();
  platform::WriteProxySettings(original);
}

}  // namespace
}  // namespace velmora
