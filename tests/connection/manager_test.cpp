// The connection manager with the stand-in core: a tunnel's life from connect to disconnect, each
// failure with its text, the port search, a dying core, the newest-command queue and the
// capability check. These tests take the ports of this process's range (support/port_range.h);
// one proves the built-in ports from 10808.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "base/event_log.h"
#include "base/path_text.h"
#include "connection/connection_manager.h"
#include "core/core_capabilities.h"
#include "core/local_ports.h"
#include "keys/core_diagnostics.h"
#include "keys/core_version.h"
#include "keys/share_link.h"
#include "net/core_traffic.h"
#include "net/http_client.h"
#include "platform/child_process.h"
#include "platform/tcp_socket.h"
#include "platform/tun_rights.h"
#include "support/core_fixtures.h"
#include "support/port_taken.h"
#include "support/test_os.h"
#include "support/test_paths.h"
#include "support/tunnel_harness.h"

namespace velmora {
namespace {

using test::EventSink;
using test::MakeFakeCore;
using test::MemoryProxyStore;
using test::TempDir;
using test::TestKey;
using test::WaitUntil;

ProxySnapshot UsersProxy() {
  ProxySnapshot s;
  s.enable = 0;
  s.server = "corp:3128";
  s.has_server = true;
  return s;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TunnelProbe FixedProbe() {
  return [](int, int, uint32_t, std::stop_token) { return 42; };
}

struct Rig {
  explicit Rig(const std::string& behaviour, TunnelProbe probe = FixedProbe(), ManagerOptions options = {},
               const std::string& core_version = {}) {
    if (!behaviour.empty()) core = MakeFakeCore(dir.path(), behaviour);
    // The stand-in core then names this version and refuses what a core of that version refuses.
    if (!core_version.empty()) std::ofstream(core.parent_path() / "version.txt") << core_version << "\n";
    std::filesystem::create_directories(data);
    store.Set(UsersProxy());
    manager = std::make_unique<ConnectionManager>(dir / "core", data, &log, &proxy, sink.Callback(), std::move(probe),
                                                  std::move(options));
  }
  int FirstPort() const { return manager->Options().ports.tunnel_http; }
  ConnectRequest Request(const std::string& name = "Node A") const {
    ConnectRequest r;
    r.url = TestKey(name);
    r.name = name;
    return r;
  }
  TempDir dir;
  std::filesystem::path core;
  std::filesystem::path data = dir / "data";
  EventLog log;
  MemoryProxyStore store;
  SystemProxy proxy{data / "proxy_backup.json", &store};
  EventSink sink;
  std::unique_ptr<ConnectionManager> manager;
};

std::string PortBusyLine(int wanted, int used) {
  return "Порт " + std::to_string(wanted) + " занят, используется " + std::to_string(used);
}

// The client's own ports, which every other test leaves to this one: HTTP on 10808 and SOCKS on
// 10809 unless another program holds them (then the search moved on and said so).
TEST(ConnectionManager, OnDefaultPortsTheTunnelListensOn10808And10809) {
  ManagerOptions builtin;
  builtin.ports = LocalPortPlan{};
  Rig rig("good", FixedProbe(), builtin);
  ASSERT_EQ(rig.FirstPort(), 10808);
  rig.manager->RequestConnect(rig.Request());
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << rig.log.JoinedText(false) << test::PortTakenNote(rig.log.JoinedText(false));
  const int port = rig.manager->ActivePort();
  EXPECT_GE(port, 10808);
  EXPECT_LT(port, 10808 + kPortSearchCount);
  EXPECT_EQ(Contains(rig.log.JoinedText(false), PortBusyLine(10808, port)), port != 10808) << rig.log.JoinedText(false);
  const std::string config = test::ReadFileBytes(rig.data / "config.json");
  EXPECT_TRUE(Contains(config, "\"port\": " + std::to_string(port))) << config;
  if (port == 10808) {
    EXPECT_TRUE(Contains(config, "\"port\": 10809")) << config;
  }
  rig.manager->RequestDisconnect();
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Disconnected, 10000));
}

TEST(ConnectionManager, ConnectsProbesAndDisconnectsLeavingNothingBehind) {
  Rig rig("good");
  uint64_t attempt = rig.manager->RequestConnect(rig.Request("Node A"));
  auto connected = rig.sink.Take(ConnEventKind::Connected, 20000);
  ASSERT_TRUE(connected) << rig.log.JoinedText(false) << test::PortTakenNote(rig.log.JoinedText(false));
  EXPECT_EQ(connected->attempt, attempt);
  EXPECT_EQ(connected->text, "Node A");
  EXPECT_EQ(rig.manager->State(), ManagerState::Connected);
  const int port = rig.manager->ActivePort();
  // The first port of the range unless another program holds it (then the search moved on and
  // said so).
  const int first = rig.FirstPort();
  EXPECT_GE(port, first);
  EXPECT_LT(port, first + kPortSearchCount);
  EXPECT_EQ(Contains(rig.log.JoinedText(false), PortBusyLine(first, port)), port != first);
  EXPECT_TRUE(CanConnectLocal(port, 200));
  EXPECT_TRUE(Contains(rig.log.JoinedText(false), "Подключено: Node A (HTTP:" + std::to_string(port) + ")"));
  ProxySnapshot applied = rig.store.Get();
  EXPECT_EQ(applied.enable, 1u);
  EXPECT_EQ(applied.server, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(applied.override, BuildBypassList("mixed"));
  // The written configuration names the chosen ports.
  std::string config = test::ReadFileBytes(rig.data / "config.json");
  EXPECT_TRUE(Contains(config, "\"port\": " + std::to_string(port))) << config;

  auto probe = rig.sink.Take(ConnEventKind::Probe, 3000);  // the first probe runs at once
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->attempt, attempt);
  EXPECT_EQ(probe->latency_ms, 42);
  EXPECT_EQ(probe->failures, 0);

  long core_pid = rig.manager->CoreProcessId();
  EXPECT_TRUE(platform::ProcessAlive(core_pid));
  rig.manager->RequestDisconnect();
  auto gone = rig.sink.Take(ConnEventKind::Disconnected, 10000);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->attempt, 0u);
  EXPECT_EQ(gone->text.Ru(), Message(TextId::Disconnected).Ru());
  EXPECT_EQ(rig.manager->State(), ManagerState::Idle);
  EXPECT_EQ(rig.manager->ActivePort(), 0);
  EXPECT_FALSE(platform::ProcessAlive(core_pid));
  EXPECT_TRUE(Contains(rig.log.JoinedText(false), "Туннель остановлен."));
  ProxySnapshot restored = rig.store.Get();
  EXPECT_EQ(restored.server, "corp:3128");
  EXPECT_EQ(restored.enable, 0u);
  EXPECT_FALSE(std::filesystem::exists(rig.data / "proxy_backup.json"));
  // The core's document holds the node's credentials: it goes with the tunnel.
  EXPECT_FALSE(std::filesystem::exists(rig.data / "config.json"));
}

// A desktop whose proxy settings cannot be read or written (no store the client knows).
class NoDesktopStore : public ProxySettingsStore {
 public:
  bool Read(ProxySnapshot&) override { return false; }
  bool Write(const ProxySnapshot&) override { return false; }
};

TEST(ConnectionManager, ASystemProxyThatCannotBeSetIsReportedAfterConnected) {
  TempDir dir;
  MakeFakeCore(dir.path(), "good");
  const std::filesystem::path data = dir / "data";
  std::filesystem::create_directories(data);
  EventLog log;
  NoDesktopStore store;
  SystemProxy proxy{data / "proxy_backup.json", &store};
  EventSink sink;
  ConnectionManager manager(dir / "core", data, &log, &proxy, sink.Callback(),
                            [](int, int, uint32_t, std::stop_token) { return 42; });
  ConnectRequest request;
  request.url = TestKey("Node A");
  request.name = "Node A";
  const uint64_t attempt = manager.RequestConnect(request);
  ASSERT_TRUE(sink.Take(ConnEventKind::Connected, 20000)) << log.JoinedText(false) << test::PortTakenNote(log.JoinedText(false));
  auto unset = sink.Take(ConnEventKind::ProxyNotSet, 2000);
  ASSERT_TRUE(unset) << log.JoinedText(false);
  const std::string address = "127.0.0.1:" + std::to_string(manager.ActivePort());
  EXPECT_EQ(unset->attempt, attempt);
  EXPECT_EQ(unset->text, Message(address));
  EXPECT_TRUE(Contains(log.JoinedText(false), Message(TextId::ProxyNotSet, address).Ru())) << log.JoinedText(false);
  EXPECT_FALSE(std::filesystem::exists(data / "proxy_backup.json"));
  manager.RequestDisconnect();
  EXPECT_TRUE(sink.Take(ConnEventKind::Disconnected, 10000));
}

// GET through the tunnel's HTTP port; the stand-in core answers 204 and closes first, so its
// end of the connection waits in TIME_WAIT on the port afterwards.
bool RequestThrough(int port) {
  platform::TcpStream s;
  if (!s.ConnectLoopback(port, 2000)) return false;
  s.SendAll("GET http://127.0.0.1/generate_204 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string reply;
  char buffer[256];
  for (long got; (got = s.Receive(buffer, sizeof(buffer), 5000)) > 0;) reply.append(buffer, static_cast<size_t>(got));
  return reply.find(" 204") != std::string::npos;
}

TEST(ConnectionManager, ReconnectingAtOnceAfterTrafficKeepsTheSamePort) {
  Rig rig("good");
  rig.manager->RequestConnect(rig.Request());
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << rig.log.JoinedText(false);
  const int port = rig.manager->ActivePort();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(RequestThrough(port)) << i;
  rig.manager->RequestDisconnect();
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Disconnected, 10000));
  if (!test::IsWindowsBuild()) {
    ASSERT_TRUE(test::HasTimeWaitOnLocalPort(port));
  }

  rig.manager->RequestConnect(rig.Request());
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << rig.log.JoinedText(false);
  EXPECT_EQ(rig.manager->ActivePort(), port) << rig.log.JoinedText(false);
  EXPECT_TRUE(RequestThrough(port));
}

TEST(ConnectionManager, EachFailureEndsIdleWithItsTextAndLeavesTheProxyAlone) {
  Message parse_error;
  ParseKey("vless://broken", parse_error);
  struct Case {
    std::string label;
    std::string behaviour;  // empty: no core at all
    std::string url;
    std::string mode;
    bool data_is_a_file;
    std::string message;
    bool node_at_fault;  // only the core refusing the node's configuration blames the node
  };
  const std::vector<Case> cases = {
      // The message names the place looked at (filled in below, once the directory exists).
      {"missing core", "", TestKey("N"), "proxy", false, "", false},
      {"unparsable key", "good", "vless://broken", "proxy", false, "Ключ не разобран: " + parse_error.Ru(), false},
      {"unwritable config", "good", TestKey("N"), "proxy", true, "Не удалось записать config.json.", false},
      {"failing test, explained", "fail_test\nFailed to start: main: failed to load > infra/conf: vless without TLS\n",
       TestKey("N"), "proxy", false,
       "Xray запрещает VLESS без TLS/шифрования к публичному адресу — ключ устарел, запросите новый.", true},
      {"core exits at start", "exit_at_start", TestKey("N"), "proxy", false, "Ядро Xray завершилось при запуске.", false},
      {"core never opens its port", "no_port", TestKey("N"), "tun", false, "Ядро Xray завершилось при запуске.", false},
  };
  for (const Case& c : cases) {
    if (c.mode == "tun" && !IsRunningAsAdmin()) continue;  // covered by the rights check below
    Rig rig(c.behaviour);
    const std::string message =
        c.behaviour.empty() ? "Не найден " + PathToUtf8(rig.dir / "core" / ("xray" + platform::ExecutableSuffix())) + "."
                            : c.message;
    if (c.data_is_a_file) {
      // The data "directory" is a file: nothing can be created inside it on any system. The
      // manager's thread may be writing its capability check file in there right now (a
      // removal then fails on Windows and races on Linux): retry until the folder is gone.
      std::error_code ec;
      ASSERT_TRUE(WaitUntil([&] { return std::filesystem::remove_all(rig.data, ec), !ec; }, 10000)) << ec.message();
      test::WriteFileBytes(rig.data, "not a directory");
    }
    ConnectRequest request = rig.Request();
    request.url = c.url;
    request.settings.mode = c.mode;
    uint64_t attempt = rig.manager->RequestConnect(request);
    auto failed = rig.sink.Take(ConnEventKind::Failed, 20000);
    // No stand-in core of these cases ever listens: a connect means another program answered
    // on the port the manager had just found free.
    const std::string foreign = rig.sink.Count(ConnEventKind::Connected) > 0
                                    ? std::string("\n") + test::kPortTakenMarker + ": another listener answered"
                                    : std::string();
    ASSERT_TRUE(failed) << c.label << "\n" << rig.log.JoinedText(false) << test::PortTakenNote(rig.log.JoinedText(false))
                        << foreign;
    EXPECT_EQ(failed->attempt, attempt) << c.label;
    EXPECT_EQ(failed->text.Ru(), message) << c.label;
    EXPECT_EQ(failed->node_at_fault, c.node_at_fault) << c.label;
    EXPECT_TRUE(Contains(rig.log.JoinedText(false), "Ошибка подключения: " + message)) << c.label;
    EXPECT_EQ(rig.manager->State(), ManagerState::Idle) << c.label;
    EXPECT_EQ(rig.manager->ActivePort(), 0) << c.label;
    EXPECT_EQ(rig.store.Writes(), 0) << c.label;
    EXPECT_EQ(rig.sink.Count(ConnEventKind::Connected), 0u) << c.label;
    // Whether or not it was written, no failed attempt leaves the core's document behind.
    EXPECT_FALSE(std::filesystem::is_regular_file(rig.data / "config.json")) << c.label;
  }
}

TEST(ConnectionManager, TunWithoutRightsFailsBeforeWritingAnything) {
  Rig rig("good");
  if (IsRunningAsAdmin(rig.manager->CorePath())) GTEST_SKIP() << "this account has TUN rights";
  ConnectRequest request = rig.Request();
  request.settings.mode = "tun";
  rig.manager->RequestConnect(request);
  auto failed = rig.sink.Take(ConnEventKind::Failed, 20000);
  ASSERT_TRUE(failed);
  // Windows elevates the client; Linux gives the core file its capability.
  const bool core_rights = platform::HowTunRightsAreObtained() == platform::TunRightsWay::GrantCoreCapability;
  EXPECT_EQ(failed->text, core_rights ? Message(TextId::TunNeedsCoreRightsMsg).Ru()
                                      : "Для режима TUN нужны права администратора (кнопка в настройках).");
  EXPECT_FALSE(std::filesystem::exists(rig.data / "config.json"));
}

TEST(ConnectionManager, TunModeRestoresTheUsersProxyAndNeverAppliesOurs) {
  Rig rig("good");
  if (!IsRunningAsAdmin(rig.manager->CorePath())) GTEST_SKIP() << "this account has no TUN rights";
  rig.manager->RequestConnect(rig.Request("Proxy first"));
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << rig.log.JoinedText(false);
  ASSERT_EQ(rig.store.Get().enable, 1u);  // a proxy-mode tunnel set ours
  ConnectRequest tun = rig.Request("Tun");
  tun.settings.mode = "tun";
  uint64_t attempt = rig.manager->RequestConnect(tun);
  auto connected = rig.sink.Take(ConnEventKind::Connected, 20000);
  ASSERT_TRUE(connected) << rig.log.JoinedText(false);
  EXPECT_EQ(connected->attempt, attempt);
  // The replaced proxy tunnel's settings went back once; the TUN tunnel wrote nothing more.
  EXPECT_EQ(rig.store.Writes(), 2);
  ProxySnapshot now = rig.store.Get();
  EXPECT_EQ(now.enable, 0u);
  EXPECT_EQ(now.server, "corp:3128");
  EXPECT_FALSE(std::filesystem::exists(rig.data / "proxy_backup.json"));
  rig.manager->Close();
  EXPECT_EQ(rig.store.Writes(), 2);
}

TEST(ConnectionManager, ReadinessWaitsAboutThreeSecondsForTheCoresPort) {
  struct Case {
    std::string behaviour;
    bool connects;
  };
  // Tolerant bounds: a core that opens its port well inside the wait is taken; one that never
  // does fails only after the whole wait of 60 tries of 50 ms (and well before a longer one).
  for (const Case& c : std::vector<Case>{{"late_port 1000", true}, {"no_port", false}}) {
    Rig rig(c.behaviour);
    auto start = std::chrono::steady_clock::now();
    rig.manager->RequestConnect(rig.Request());
    auto kind = c.connects ? ConnEventKind::Connected : ConnEventKind::Failed;
    auto event = rig.sink.Take(kind, 30000);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Our stand-in never answers before it opens its port: an answer earlier came from another
    // program holding the port the manager had just found free.
    const std::string foreign =
        (c.connects ? took < 1000 : rig.sink.Count(ConnEventKind::Connected) > 0)
            ? std::string("\n") + test::kPortTakenMarker + ": another listener answered on the tunnel's port"
            : std::string();
    ASSERT_TRUE(event) << c.behaviour << "\n" << rig.log.JoinedText(false) << foreign << test::PortTakenNote(rig.log.JoinedText(false));
    if (c.connects) {
      EXPECT_GE(took, 1000) << c.behaviour << foreign;
    } else {
      EXPECT_EQ(event->text.Ru(), Message(TextId::CoreExitedAtStart).Ru());
      EXPECT_GE(took, 3000) << c.behaviour;  // 60 tries of 50 ms
      EXPECT_LT(took, 20000) << c.behaviour;
    }
  }
}

TEST(ConnectionManager, AllThirtyPortsTakenGivesASystemChosenPortAndSaysSo) {
  // Every port of the search (the first 31 of the range) is taken: by us, or already by some
  // other program.
  const int first = CurrentPortPlan().tunnel_http;
  std::vector<std::unique_ptr<platform::TcpListener>> held;
  for (int p = first; p < first + kPortSearchCount + 1; ++p) {
    auto l = std::make_unique<platform::TcpListener>();
    if (l->Listen(p)) {
      held.push_back(std::move(l));
    } else {
      ASSERT_FALSE(IsLocalPortFree(p)) << p;
    }
  }
  Rig rig("good");
  rig.manager->RequestConnect(rig.Request());
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << rig.log.JoinedText(false) << test::PortTakenNote(rig.log.JoinedText(false));
  int port = rig.manager->ActivePort();
  ASSERT_EQ(rig.FirstPort(), first);
  EXPECT_TRUE(port < first || port > first + kPortSearchCount) << port;
  EXPECT_TRUE(Contains(rig.log.JoinedText(false), PortBusyLine(first, port)));
  EXPECT_TRUE(CanConnectLocal(port, 200));
}

TEST(ConnectionManager, ACoreRunningUntiedIsConnectedAndTheLogSaysItWouldOutliveACrash) {
  Rig rig("good");
  platform::FailTiesForTesting(true);
  rig.manager->RequestConnect(rig.Request());
  const bool connected = rig.sink.Take(ConnEventKind::Connected, 20000).has_value();
  platform::FailTiesForTesting(false);
  ASSERT_TRUE(connected) << rig.log.JoinedText(false);
  const std::string log = rig.log.JoinedText(false);
  EXPECT_TRUE(Contains(log, "Ядро запущено без привязки к клиенту: ")) << log;
  EXPECT_TRUE(Contains(log, ". Если клиент аварийно завершится, ядро продолжит работать.")) << log;
  EXPECT_EQ(rig.manager->State(), ManagerState::Connected);
}

TEST(ConnectionManager, ACoreThatDiesWhileConnectedIsReportedLost) {
  Rig rig("die_after 1500");
  uint64_t attempt = rig.manager->RequestConnect(rig.Request());
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << rig.log.JoinedText(false) << test::PortTakenNote(rig.log.JoinedText(false));
  long pid = rig.manager->CoreProcessId();
  ASSERT_TRUE(WaitUntil([&] { return !platform::ProcessAlive(pid); }, 10000));
  auto died = std::chrono::steady_clock::now();
  auto lost = rig.sink.Take(ConnEventKind::CoreLost, 3000);
  ASSERT_TRUE(lost);
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - died).count();
  EXPECT_LT(delay, 1000);
  EXPECT_EQ(lost->attempt, attempt);
  EXPECT_EQ(lost->text.Ru(), Message(TextId::CoreLost).Ru());
  EXPECT_EQ(rig.manager->State(), ManagerState::Idle);
  EXPECT_EQ(rig.store.Get().server, "corp:3128");
  EXPECT_TRUE(Contains(rig.log.JoinedText(false), "Процесс Xray неожиданно завершился."));
  EXPECT_FALSE(std::filesystem::exists(rig.data / "config.json"));
}

TEST(ConnectionManager, OnlyTheNewestPendingCommandRuns) {
  // The capability check at start keeps the thread busy for 1.5 s while the commands queue up.
  Rig rig("slow_test 1500");
  uint64_t first = rig.manager->RequestConnect(rig.Request("First"));
  uint64_t second = rig.manager->RequestConnect(rig.Request("Second"));
  EXPECT_EQ(second, first + 1);
  auto connected = rig.sink.Take(ConnEventKind::Connected, 20000);
  ASSERT_TRUE(connected) << rig.log.JoinedText(false) << test::PortTakenNote(rig.log.JoinedText(false));
  EXPECT_EQ(connected->attempt, second);
  EXPECT_EQ(connected->text, "Second");
  for (const ConnEvent& e : rig.sink.All()) EXPECT_NE(e.attempt, first);

  // A disconnect sent while a connect runs is processed after it.
  uint64_t third = rig.manager->RequestConnect(rig.Request("Third"));
  ASSERT_TRUE(WaitUntil([&] { return rig.manager->CurrentAttempt() == third; }, 5000));
  rig.manager->RequestDisconnect();
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Disconnected, 20000));
  // Events of the third attempt (its probe may report between the two), then Disconnected.
  std::vector<ConnEvent> all = rig.sink.All();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.back().kind, ConnEventKind::Disconnected);
  std::vector<ConnEventKind> third_kinds;
  for (const ConnEvent& e : all) {
    if (e.attempt == third) third_kinds.push_back(e.kind);
  }
  ASSERT_FALSE(third_kinds.empty()) << rig.log.JoinedText(false);
  EXPECT_EQ(third_kinds[0], ConnEventKind::Connected) << rig.log.JoinedText(false) << test::PortTakenNote(rig.log.JoinedText(false));
  for (size_t i = 1; i < third_kinds.size(); ++i) EXPECT_EQ(third_kinds[i], ConnEventKind::Probe);
}

TEST(ConnectionManager, FailedProbesCountUpEveryFiveSeconds) {
  std::atomic<int> calls{0};
  Rig rig("good", [&calls](int, int, uint32_t timeout, std::stop_token) {
    EXPECT_EQ(timeout, 2000u);
    ++calls;
    return -1;
  });
  rig.manager->RequestConnect(rig.Request());
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000));
  auto first = rig.sink.Take(ConnEventKind::Probe, 3000);
  ASSERT_TRUE(first);
  auto t0 = std::chrono::steady_clock::now();
  auto second = rig.sink.Take(ConnEventKind::Probe, 8000);
  ASSERT_TRUE(second);
  auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(first->latency_ms, -1);
  EXPECT_EQ(first->failures, 1);
  EXPECT_EQ(second->failures, 2);
  EXPECT_GE(gap, 4400);
  EXPECT_LE(gap, 6000);
  EXPECT_EQ(calls.load(), 2);
  rig.manager->Close();
  EXPECT_EQ(rig.manager->State(), ManagerState::Idle);
  EXPECT_EQ(rig.store.Get().server, "corp:3128");
}

// After a wake-up: paused probes stop coming; a restart brings the core back on the same port
// with the system proxy left as it was, and probes at once with the failure count reset.
TEST(ConnectionManager, PausedProbesStopAndARestartKeepsThePortAndProbesAtOnce) {
  Rig rig("good", [](int, int, uint32_t, std::stop_token) { return -1; });
  const uint64_t attempt = rig.manager->RequestConnect(rig.Request());
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << rig.log.JoinedText(false) << test::PortTakenNote(rig.log.JoinedText(false));
  auto first = rig.sink.Take(ConnEventKind::Probe, 3000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->failures, 1);
  const int port = rig.manager->ActivePort();
  const long pid = rig.manager->CoreProcessId();
  const int writes = rig.store.Writes();

  rig.manager->PauseProbes(true);
  EXPECT_FALSE(rig.sink.Take(ConnEventKind::Probe, 5600)) << "a probe ran while paused";

  const auto asked = std::chrono::steady_clock::now();
  rig.manager->RequestRestart();
  auto restarted = rig.sink.Take(ConnEventKind::Restarted, 10000);
  ASSERT_TRUE(restarted) << rig.log.JoinedText(false);
  EXPECT_EQ(restarted->attempt, attempt);
  EXPECT_EQ(restarted->text, "Node A");
  EXPECT_GT(restarted->latency_ms, 0);
  EXPECT_EQ(rig.manager->ActivePort(), port);
  EXPECT_NE(rig.manager->CoreProcessId(), pid);
  EXPECT_FALSE(platform::ProcessAlive(pid));
  EXPECT_EQ(rig.store.Writes(), writes);  // the proxy was never touched
  EXPECT_EQ(rig.store.Get().server, "127.0.0.1:" + std::to_string(port));
  auto next = rig.sink.Take(ConnEventKind::Probe, 3000);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->failures, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4));

  // Only a connected tunnel restarts; a pending disconnect wins over it.
  rig.manager->RequestDisconnect();
  rig.manager->RequestRestart();
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Disconnected, 10000));
  rig.manager->RequestRestart();
  EXPECT_FALSE(rig.sink.Take(ConnEventKind::Restarted, 1000));
  EXPECT_EQ(rig.manager->State(), ManagerState::Idle);
}

TEST(ConnectionManager, CapabilityCheckPublishesWhetherTheCoreTakesAllowInsecure) {
  struct Case {
    std::string behaviour;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{"reject_insecure", false}, {"good", true}, {"fail_test\nbroken\n", true}}) {
    CoreSupportsAllowInsecure.store(!c.expected);
    Rig rig(c.behaviour);
    rig.manager->Close();  // joins the thread, so the check has run
    EXPECT_EQ(CoreSupportsAllowInsecure.load(), c.expected) << c.behaviour;
    EXPECT_EQ(Contains(rig.log.JoinedText(false), Message(TextId::AllowInsecureRemoved).Ru()), !c.expected) << c.behaviour;
    EXPECT_FALSE(std::filesystem::exists(rig.data / "capability_check.json")) << c.behaviour;
  }
  CoreSupportsAllowInsecure.store(true);
}

// The tunnel's core serves its counters on a loopback port of their own, and they count what
// passed through the tunnel: nothing before the first request, the bytes of a download after it.
TEST(ConnectionManager, TheCoresCountersAreServedOnAPortOfTheirOwnAndCountTheTunnelsBytes) {
  Rig rig("good");
  rig.manager->RequestConnect(rig.Request());
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << rig.log.JoinedText(false);
  const int http_port = rig.manager->ActivePort();
  const int counters = rig.manager->MetricsPort();
  ASSERT_GT(counters, 0);
  EXPECT_NE(counters, http_port);
  const std::string config = test::ReadFileBytes(rig.data / "config.json");
  EXPECT_TRUE(Contains(config, "\"listen\": \"127.0.0.1:" + std::to_string(counters) + "\"")) << config;
  EXPECT_FALSE(Contains(config, "\"port\": " + std::to_string(counters))) << config;  // no inbound takes it

  std::optional<CoreTraffic> before;
  ASSERT_TRUE(WaitUntil([&] { return (before = ReadCoreTraffic(counters, 2000)).has_value(); }, 5000));
  EXPECT_EQ(before->up, 0u);
  EXPECT_EQ(before->down, 0u);

  HttpRequest download;
  download.url = "http://download.invalid/bytes/50000";
  download.proxy = "127.0.0.1:" + std::to_string(http_port);
  download.timeout_ms = 5000;
  const HttpResponse got = HttpGet(download);
  ASSERT_TRUE(got.ok) << got.error.Ru();
  ASSERT_EQ(got.body.size(), 50000u);
  const std::optional<CoreTraffic> after = ReadCoreTraffic(counters, 2000);
  ASSERT_TRUE(after);
  EXPECT_GE(after->down, 50000u);
  EXPECT_LT(after->down, 51000u);  // the body and one head
  EXPECT_GT(after->up, 0u);

  rig.manager->RequestDisconnect();
  ASSERT_TRUE(rig.sink.Take(ConnEventKind::Disconnected, 10000));
  EXPECT_EQ(rig.manager->MetricsPort(), 0);
  EXPECT_FALSE(ReadCoreTraffic(counters, 500));
}

// Where the core refuses the counters' members the document leaves them out and the tunnel runs;
// a core that ignores them serves nothing: in both cases there are no figures to read.
TEST(ConnectionManager, ACoreWithoutCountersRunsTheTunnelAndGivesNoFigures) {
  struct Case {
    std::string behaviour;
    bool asked;  // the document names the counters
  };
  for (const Case& c : std::vector<Case>{{"refuse_metrics", false}, {"no_metrics", true}}) {
    Rig rig(c.behaviour);
    rig.manager->RequestConnect(rig.Request());
    ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << c.behaviour << "\n" << rig.log.JoinedText(false);
    const std::string config = test::ReadFileBytes(rig.data / "config.json");
    EXPECT_EQ(Contains(config, "\"metrics\""), c.asked) << c.behaviour;
    EXPECT_EQ(rig.manager->MetricsPort() > 0, c.asked) << c.behaviour;
    if (c.asked) {
      EXPECT_FALSE(ReadCoreTraffic(rig.manager->MetricsPort(), 1000)) << c.behaviour;
    }
    rig.manager->RequestDisconnect();
    ASSERT_TRUE(rig.sink.Take(ConnEventKind::Disconnected, 10000)) << c.behaviour;
  }
}

TEST(ConnectionManager, BuildsWhatTheCoresVersionAcceptsOnBothSidesOfEachBoundary) {
  // The stand-in core names the version and refuses what a core of that version refuses, so a
  // connect succeeds only with the form built for it.
  const std::string kcp = "vless://id@127.0.0.1:443?type=kcp&headerType=wireguard&seed=s#kcp";
  const std::string h2 = "vless://id@127.0.0.1:443?security=tls&type=http&host=cdn.example.com&path=%2Fh2#h2";
  const std::string salamander = "hysteria2://pw@127.0.0.1:443/?obfs=salamander&obfs-password=gawrgura#hy2";
  const std::string hop = "hysteria2://pw@127.0.0.1:443,5000-6000/#hop";
  struct Case {
    std::string version, key;
    std::string failure;  // empty: connects
    std::string log;      // a line the event log then holds
  };
  const Case cases[] = {
      {"26.1.30", kcp, "", ""},
      {"26.1.31", kcp, "", ""},
      {"24.12.14", h2, "", ""},
      {"24.12.15", h2,
       "Транспорт HTTP/2 (h2) из ключа убран из ядра Xray начиная с 24.12.15, а установлено ядро 24.12.15. Нужен ключ "
       "с другим транспортом или ядро старше 24.12.15.",
       ""},
      {"26.1.12", salamander, "Для маскировки Salamander нужно ядро Xray 26.1.13 или новее, а установлено 26.1.12.", ""},
      {"26.1.13", salamander, "", ""},
      {"26.1.12", hop, "", "Ядро Xray 26.1.12 не умеет смену портов (нужно 26.1.13 или новее): используется порт 443."},
      {"26.1.13", hop, "", ""},
  };
  for (const Case& c : cases) {
    Rig rig("good", FixedProbe(), {}, c.version);
    ConnectRequest request = rig.Request();
    request.url = c.key;
    rig.manager->RequestConnect(request);
    const auto event = rig.sink.Take(c.failure.empty() ? ConnEventKind::Connected : ConnEventKind::Failed, 20000);
    ASSERT_TRUE(event) << c.version << " " << c.key << "\n" << rig.log.JoinedText(false) << test::PortTakenNote(rig.log.JoinedText(false));
    if (!c.failure.empty()) {
      EXPECT_EQ(event->text.Ru(), c.failure) << c.version << " " << c.key;
      EXPECT_EQ(rig.sink.Count(ConnEventKind::Connected), 0u) << c.version << " " << c.key;
    }
    // The reduced form is said when it is used, and only then.
    const bool reduced = Contains(rig.log.JoinedText(false), "смену портов");
    EXPECT_EQ(reduced, !c.log.empty()) << c.version << " " << c.key << "\n" << rig.log.JoinedText(false);
    if (!c.log.empty()) {
      EXPECT_TRUE(Contains(rig.log.JoinedText(false), c.log)) << rig.log.JoinedText(false);
    }
  }
  KnownCoreVersion.store(0);
}

TEST(ConnectionManager, CapabilityResultIsRememberedUntilTheCoreFileChanges) {
  // The stand-in core reads its behaviour from fixture.txt beside it, so the behaviour can change
  // while the core file stays the same: only a change of the file itself runs the check again.
  TempDir dir;
  const std::filesystem::path core = MakeFakeCore(dir.path(), "reject_insecure");
  const std::filesystem::path data = dir / "data";
  std::filesystem::create_directories(data);
  EXPECT_FALSE(CheckCoreCapabilities(core, data).accepts_allow_insecure);
  { std::ofstream(core.parent_path() / "fixture.txt", std::ios::trunc) << "good\n"; }
  { std::ofstream(core.parent_path() / "version.txt", std::ios::trunc) << "26.1.31\n"; }
  const CoreCapabilities remembered = CheckCoreCapabilities(core, data);  // remembered, not run again
  EXPECT_FALSE(remembered.accepts_allow_insecure);
  EXPECT_EQ(remembered.version, 0u);  // the first run's core named no version
  std::filesystem::last_write_time(core, std::filesystem::last_write_time(core) + std::chrono::seconds(5));
  const CoreCapabilities asked = CheckCoreCapabilities(core, data);  // an updated core is asked again
  EXPECT_TRUE(asked.accepts_allow_insecure);
  EXPECT_EQ(asked.version, CoreVersionCode(26, 1, 31));
  EXPECT_FALSE(std::filesystem::exists(data / "capability_check.json"));
}

TEST(ConnectionManager, ApplicationRulesAskTheCoreAndGoInOnlyWhenItMatchesProcesses) {
  for (const std::string behaviour : {"no_process", "good"}) {
    SetCoreProcessRuleSupport({});
    Rig rig(behaviour);
    ConnectRequest request = rig.Request();
    request.settings.rules = {UserRule{"proxy", "app:firefox", true}, UserRule{"direct", "domain:bank.ru", true}};
    rig.manager->RequestConnect(request);
    ASSERT_TRUE(rig.sink.Take(ConnEventKind::Connected, 20000)) << behaviour << rig.log.JoinedText(false);
    const std::string config = test::ReadFileBytes(rig.data / "config.json");
    const bool matches = behaviour == "good";
    EXPECT_EQ(CoreProcessRuleSupport().answer, matches ? CoreAnswer::Yes : CoreAnswer::No) << behaviour;
    EXPECT_EQ(CoreProcessRuleSupport().reason, matches ? "" : "app/router: this rule has no effective fields");
    // Without process matching the rule waits and the connection still comes up with the rest.
    EXPECT_EQ(Contains(config, "\"process\""), matches) << config;
    EXPECT_TRUE(Contains(config, "\"domain:bank.ru\"")) << config;
    EXPECT_EQ(rig.store.Get().override, BuildBypassList("mixed") + ";bank.ru;*.bank.ru");
    rig.manager->Close();
  }
  SetCoreProcessRuleSupport({});
}

TEST(ConnectionManager, CloseWithoutATunnelChangesNothing) {
  Rig rig("");
  rig.manager->Close();
  rig.manager->Close();
  EXPECT_TRUE(rig.sink.All().empty());
  EXPECT_EQ(rig.store.Writes(), 0);
  EXPECT_EQ(rig.manager->State(), ManagerState::Idle);
}

}  // namespace
}  // namespace velmora
