// A core that starts a process in a session of its own, which inherits the core's output pipe and
// so outlives the core's process group: disconnect and close still end within their bound, the
// escaped process is killed with the core, the system proxy is restored and the core's document
// removed. Takes the fixed tunnel ports.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/event_log.h"
#include "connection/connection_manager.h"
#include "core/core_process.h"
#include "platform/child_process.h"
#include "support/core_fixtures.h"
#include "support/port_taken.h"
#include "support/test_paths.h"
#include "support/tunnel_harness.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The stand-in core behind a script that first starts `sleep` in its own session (setsid), with
// the core's standard output and error, and writes its pid to escaped.pid.
fs::path MakeEscapingCore(const fs::path& dir, const std::string& behaviour = "good") {
  const fs::path core = test::MakeFakeCore(dir, behaviour);
  const fs::path real = core.parent_path() / "real-core";
  fs::rename(core, real);
  test::WriteFileBytes(core, "#!/bin/sh\n"
                             "here=$(dirname \"$0\")\n"
                             "setsid sleep 300 &\n"
                             "echo $! > \"$here/escaped.pid\"\n"
                             "exec \"$here/real-core\" \"$@\"\n");
  fs::permissions(core, fs::perms::owner_all);
  return core;
}

long ReadPid(const fs::path& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return pid;
}

TEST(EscapedChild, DisconnectAndCloseEndInTimeAndTakeTheEscapedProcessAlong) {
  for (const bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "closing the manager" : "disconnect");
    test::TempDir dir;
    const fs::path core = MakeEscapingCore(dir.path());
    const fs::path data = dir / "data";
    fs::create_directories(data);
    EventLog log;
    test::MemoryProxyStore store;
    ProxySnapshot users;
    users.server = "corp:3128";
    users.has_server = true;
    store.Set(users);
    SystemProxy proxy{data / "proxy_backup.json", &store};
    test::EventSink sink;
    auto manager = std::make_unique<ConnectionManager>(core.parent_path(), data, &log, &proxy, sink.Callback(),
                                                       [](int, int, uint32_t, std::stop_token) { return 42; });
    ConnectRequest request;
    request.url = test::TestKey("Node A");
    request.name = "Node A";
    manager->RequestConnect(request);
    ASSERT_TRUE(sink.Take(ConnEventKind::Connected, 20000)) << log.JoinedText(false) << test::PortTakenNote(log.JoinedText(false));
    const long escaped = ReadPid(core.parent_path() / "escaped.pid");
    ASSERT_GT(escaped, 0);
    ASSERT_TRUE(platform::ProcessAlive(escaped));
    EXPECT_NE(::getsid(static_cast<pid_t>(escaped)), ::getsid(static_cast<pid_t>(manager->CoreProcessId())));
    ASSERT_EQ(store.Get().server, "127.0.0.1:" + std::to_string(manager->ActivePort()));

    const Clock::time_point start = Clock::now();
    bool ended = false;
    if (by_close) {
      // Closed from a thread of its own, so a hang is seen here rather than hanging the test.
      std::atomic<bool> closed{false};
      std::thread closer([&] {
        manager.reset();
        closed = true;
      });
      ended = test::WaitUntil([&] { return closed.load(); }, 8000);
      if (!ended) ::kill(static_cast<pid_t>(escaped), SIGKILL);  // lets the hung close finish
      closer.join();
    } else {
      manager->RequestDisconnect();
      ended = sink.Take(ConnEventKind::Disconnected, 8000).has_value();
      if (!ended) ::kill(static_cast<pid_t>(escaped), SIGKILL);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(ended) << "still not ended after " << seconds << " s";
    EXPECT_LT(seconds, 3.0 + 1.0);  // the core's grace at most, and the bound on its output
    EXPECT_TRUE(test::WaitUntil([&] { return !platform::ProcessAlive(escaped); }, 1000)) << "the escaped process lives on";
    EXPECT_EQ(store.Get().server, "corp:3128");
    EXPECT_FALSE(fs::exists(data / "config.json"));
    EXPECT_FALSE(fs::exists(data / "proxy_backup.json"));
    manager.reset();
  }
}

// The escaped process outlives a core that exits by itself (a run that fails at once, a
// configuration test that passes): nothing stops that core, and the process still ends with it.
TEST(EscapedChild, ACoreThatExitsByItselfTakesTheEscapedProcessAlong) {
  for (const bool config_test : {false, true}) {
    SCOPED_TRACE(config_test ? "configuration test" : "run");
    test::TempDir dir;
    const fs::path core = MakeEscapingCore(dir.path(), "exit_at_start");
    test::WriteFileBytes(dir / "config.json", "{}");
    CoreProcess process;
    std::string output;
    ASSERT_TRUE(test::RunCoreToItsEnd(core, dir / "config.json", config_test, process, output)) << output;
    const long escaped = ReadPid(core.parent_path() / "escaped.pid");
    ASSERT_GT(escaped, 0);
    // No kill "to be sure" afterwards: the pid of a process that has ended may already be another
    // program's (a loaded machine goes through the pids in seconds).
    EXPECT_TRUE(test::WaitUntil([&] { return !platform::ProcessAlive(escaped); }, 3000)) << "the escaped process lives on";
  }
}

}  // namespace
}  // namespace velmora
