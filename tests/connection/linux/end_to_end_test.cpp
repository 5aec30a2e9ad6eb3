// The whole tunnel on Linux with the v2ray stand-in core and real far ends on loopback: each of
// the four protocols carries HTTP requests through the local HTTP and SOCKS ports; probes arrive
// at their interval and fail once the far end is gone; a killed core is reported at the next watch step; and
// many connect/disconnect cycles leave descriptors, threads and children where they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/event_log.h"
#include "connection/connection_manager.h"
#include "core/local_ports.h"
#include "net/core_traffic.h"
#include "net/http_client.h"
#include "platform/child_process.h"
#include "platform/tcp_socket.h"
#include "support/cli_session.h"
#include "support/core_fixtures.h"
#include "support/far_ends.h"
#include "support/loopback_http.h"
#include "support/port_taken.h"
#include "support/test_os.h"
#include "support/test_paths.h"
#include "support/tunnel_harness.h"

namespace velmora {
namespace {

using test::EventSink;
using test::FarEnd;
using test::LoopbackHttpServer;
using test::TempDir;
using test::WaitUntil;

// GET through the tunnel's SOCKS port: a SOCKS5 CONNECT to 127.0.0.1:target_port, then HTTP/1.0.
std::string FetchThroughSocks(int socks_port, int target_port, const std::string& path) {
  platform::TcpStream s;
  if (!s.ConnectLoopback(socks_port, 2000)) return "<no socks>";
  char buf[4096];
  s.SendAll(std::string("\x05\x01\x00", 3));
  if (s.Receive(buf, 2, 5000) != 2 || buf[0] != 5 || buf[1] != 0) return "<greeting refused>";
  std::string req("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
  req += static_cast<char>((target_port >> 8) & 0xff);
  req += static_cast<char>(target_port & 0xff);
  s.SendAll(req);
  if (s.Receive(buf, 10, 5000) != 10 || buf[1] != 0) return "<connect refused>";
  s.SendAll("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string reply;
  for (int i = 0; i < 100; ++i) {
    long got = s.Receive(buf, sizeof(buf), 5000);
    if (got <= 0) break;
    reply.append(buf, static_cast<size_t>(got));
    // Complete once the head is in and the body has its announced length.
    size_t head = reply.find("\r\n\r\n");
    size_t length_at = reply.find("Content-Length: ");
    if (head != std::string::npos && length_at != std::string::npos && length_at < head &&
        reply.size() - (head + 4) >= std::stoul(reply.substr(length_at + 16))) {
      break;
    }
  }
  return reply;
}

int SocksPortOf(const std::filesystem::path& config) {
  nlohmann::json doc = nlohmann::json::parse(test::ReadFileBytes(config), nullptr, false);
  if (!doc.is_object() || !doc.contains("inbounds")) return 0;
  for (const auto& in : doc["inbounds"]) {
    if (in.value("protocol", std::string()) == "socks") return in.value("port", 0);
  }
  return 0;
}

struct Tunnel {
  explicit Tunnel(TunnelProbe probe, ManagerOptions options = {}) {
    core = test::MakeV2rayCore(dir.path());
    std::filesystem::create_directories(data);
    manager = std::make_unique<ConnectionManager>(dir / "core", data, &log, nullptr, sink.Callback(), std::move(probe),
                                                  std::move(options));
  }
  ConnectRequest Request(const std::string& key) const {
    ConnectRequest r;
    r.url = key;
    r.name = "far end";
    r.settings.route = "global";  // loopback targets go through the tunnel, not around it
    r.settings.insecure = true;   // the trojan far end has a certificate made for the test
    return r;
  }
  TempDir dir;
  std::filesystem::path core;
  std::filesystem::path data = dir / "data";
  EventLog log;
  EventSink sink;
  std::unique_ptr<ConnectionManager> manager;
};

TunnelProbe ProbeOf(const LoopbackHttpServer& target) {
  std::string url = target.Url("/generate_204");
  return [url](int port, int, uint32_t timeout_ms, std::stop_token stop) {
    return MeasureUrlLatency(url, "127.0.0.1:" + std::to_string(port), timeout_ms, stop);
  };
}

TEST(EndToEnd, EachProtocolCarriesRequestsThroughBothLocalPorts) {
  ASSERT_TRUE(test::HaveV2rayCore());
  LoopbackHttpServer target;
  test::ScriptedResponse hello;
  hello.body = "hello through the tunnel";
  target.Route("/hello", hello);
  for (const char* protocol : {"vless", "vmess", "trojan", "shadowsocks"}) {
    TempDir work;
    FarEnd far(protocol, work.path());
    ASSERT_TRUE(far.Started()) << protocol << ": " << far.Error();
    Tunnel tunnel(ProbeOf(target));
    tunnel.manager->RequestConnect(tunnel.Request(far.Key()));
    auto connected = tunnel.sink.Take(ConnEventKind::Connected, 30000);
    ASSERT_TRUE(connected) << protocol << "\n" << tunnel.log.JoinedText(false) << test::PortTakenNote(tunnel.log.JoinedText(false));
    const int http_port = tunnel.manager->ActivePort();

    size_t before = target.RequestCount();
    HttpRequest request;
    request.url = target.Url("/hello");
    request.proxy = "127.0.0.1:" + std::to_string(http_port);
    request.timeout_ms = 10000;
    HttpResponse response = HttpGet(request);
    EXPECT_TRUE(response.ok) << protocol << ": " << response.error.Ru();
    EXPECT_EQ(response.status, 200) << protocol;
    EXPECT_EQ(response.body, "hello through the tunnel") << protocol;

    const int socks_port = SocksPortOf(tunnel.data / "config.json");
    ASSERT_GT(socks_port, 0) << protocol;
    std::string via_socks = FetchThroughSocks(socks_port, target.Port(), "/hello");
    EXPECT_NE(via_socks.find("200"), std::string::npos) << protocol << ": " << via_socks;
    EXPECT_NE(via_socks.find("hello through the tunnel"), std::string::npos) << protocol << ": " << via_socks;
    EXPECT_GE(target.RequestCount(), before + 2) << protocol;

    auto probe = tunnel.sink.Take(ConnEventKind::Probe, 5000);
    ASSERT_TRUE(probe) << protocol;
    EXPECT_GE(probe->latency_ms, 0) << protocol;

    // Without the far end, the same request finds no way through.
    far.Stop();
    request.timeout_ms = 3000;
    HttpResponse blocked = HttpGet(request);
    EXPECT_FALSE(blocked.ok && blocked.status == 200) << protocol;

    long core_pid = tunnel.manager->CoreProcessId();
    tunnel.manager->RequestDisconnect();
    ASSERT_TRUE(tunnel.sink.Take(ConnEventKind::Disconnected, 10000)) << protocol;
    EXPECT_FALSE(platform::ProcessAlive(core_pid)) << protocol;
  }
}

// Debian's v2ray takes the document with the counters' members (stats and the system policy are
// its own, metrics it ignores) and carries the tunnel; it serves no counters, so there are no
// figures: nothing is made up for a core that does not count.
TEST(EndToEnd, ARealCoreWithoutTheMetricsServiceRunsTheTunnelAndGivesNoFigures) {
  ASSERT_TRUE(test::HaveV2rayCore());
  LoopbackHttpServer target;
  test::ScriptedResponse hello;
  hello.body = "hello through the tunnel";
  target.Route("/hello", hello);
  TempDir work;
  FarEnd far("vless", work.path());
  ASSERT_TRUE(far.Started()) << far.Error();
  Tunnel tunnel(ProbeOf(target));
  tunnel.manager->RequestConnect(tunnel.Request(far.Key()));
  ASSERT_TRUE(tunnel.sink.Take(ConnEventKind::Connected, 30000)) << tunnel.log.JoinedText(false) << test::PortTakenNote(tunnel.log.JoinedText(false));
  const int counters = tunnel.manager->MetricsPort();
  ASSERT_GT(counters, 0);
  const nlohmann::json doc = nlohmann::json::parse(test::ReadFileBytes(tunnel.data / "config.json"));
  EXPECT_EQ(doc["metrics"]["listen"], "127.0.0.1:" + std::to_string(counters));
  EXPECT_TRUE(doc["policy"]["system"]["statsOutboundDownlink"].get<bool>());

  HttpRequest request;
  request.url = target.Url("/hello");
  request.proxy = "127.0.0.1:" + std::to_string(tunnel.manager->ActivePort());
  request.timeout_ms = 10000;
  const HttpResponse response = HttpGet(request);
  EXPECT_EQ(response.status, 200) << response.error.Ru();
  EXPECT_EQ(response.body, "hello through the tunnel");
  EXPECT_FALSE(ReadCoreTraffic(counters, 1000));

  tunnel.manager->RequestDisconnect();
  ASSERT_TRUE(tunnel.sink.Take(ConnEventKind::Disconnected, 10000));
}

// The probes' spacing here is 1 s instead of the client's 5 s, whose value
// ConnectionManager.FailedProbesCountUpEveryFiveSeconds proves; the events come in the same order.
TEST(EndToEnd, ProbesAtTheirIntervalFailWithoutTheFarEndAndAKilledCoreIsLost) {
  ASSERT_TRUE(test::HaveV2rayCore());
  LoopbackHttpServer target;
  TempDir work;
  FarEnd far("vless", work.path());
  ASSERT_TRUE(far.Started()) << far.Error();
  ManagerOptions options;
  options.probe_interval_ms = 1000;
  Tunnel tunnel(ProbeOf(target), options);
  uint64_t attempt = tunnel.manager->RequestConnect(tunnel.Request(far.Key()));
  ASSERT_TRUE(tunnel.sink.Take(ConnEventKind::Connected, 30000)) << tunnel.log.JoinedText(false) << test::PortTakenNote(tunnel.log.JoinedText(false));
  // Times come from the moments the manager handed the events over, not from when this thread
  // woke up to take them: on a loaded machine under a sanitizer that can be much later.
  auto first = tunnel.sink.TakeArrival(ConnEventKind::Probe, 5000);
  ASSERT_TRUE(first);
  auto second = tunnel.sink.TakeArrival(ConnEventKind::Probe, 8000);
  ASSERT_TRUE(second);
  auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(second->at - first->at).count();
  EXPECT_GE(first->event.latency_ms, 0);
  EXPECT_GE(second->event.latency_ms, 0);
  EXPECT_EQ(second->event.attempt, attempt);
  EXPECT_GE(gap, 400);   // the interval, less the first probe's own time
  EXPECT_LE(gap, 2500);  // the interval, a watch step and the probe's own time

  far.Stop();
  auto failing = tunnel.sink.Take(ConnEventKind::Probe, 8000);
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->latency_ms, -1);
  EXPECT_EQ(failing->failures, 1);

  long core_pid = tunnel.manager->CoreProcessId();
  ASSERT_GT(core_pid, 0);
  auto killed = std::chrono::steady_clock::now();
  ::kill(static_cast<pid_t>(core_pid), SIGKILL);
  auto lost = tunnel.sink.TakeArrival(ConnEventKind::CoreLost, 3000);
  ASSERT_TRUE(lost);
  // Noticed at the next watch step (500 ms); the rest is room for reaping the core and for the
  // scheduling of a loaded machine under a sanitizer.
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(lost->at - killed).count();
  EXPECT_LT(delay, 1500);
  EXPECT_EQ(lost->event.attempt, attempt);
  tunnel.manager->Close();
  EXPECT_FALSE(platform::ProcessAlive(core_pid));
}

int CountEntries(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// Processes whose parent is this one (zombies included: an unreaped child is a leak too).
int CountChildren() {
  const std::string self = std::to_string(::getpid());
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    n += ppid == self;
  }
  return n;
}

TEST(EndToEnd, TwoHundredConnectCyclesLeaveDescriptorsThreadsAndChildrenWhereTheyWere) {
  TempDir dir;
  auto core = test::MakeFakeCore(dir.path(), "good");
  std::filesystem::create_directories(dir / "data");
  EventLog log;
  EventSink sink;
  std::atomic<int> probes{0};
  ConnectionManager manager(dir / "core", dir / "data", &log, nullptr, sink.Callback(), [&probes](int, int, uint32_t, std::stop_token) {
    ++probes;
    return 1;
  });
  // One warm-up cycle, so lazily created process-wide things exist before counting.
  // A cycle ends Connected then Disconnected, or Failed when another program on this machine
  // took the chosen port first; either way everything must be released again.
  int failed_cycles = 0;
  auto cycle = [&] {
    const size_t done = sink.Count(ConnEventKind::Connected) + sink.Count(ConnEventKind::Failed);
    const size_t failed_before = sink.Count(ConnEventKind::Failed);
    manager.RequestConnect(ConnectRequest{test::TestKey("Cycle"), "Cycle", {}});
    if (!WaitUntil([&] { return sink.Count(ConnEventKind::Connected) + sink.Count(ConnEventKind::Failed) > done; },
                   20000)) {
      return false;
    }
    if (sink.Count(ConnEventKind::Failed) > failed_before) {
      ++failed_cycles;
      return true;
    }
    const size_t down = sink.Count(ConnEventKind::Disconnected);
    manager.RequestDisconnect();
    return WaitUntil([&] { return sink.Count(ConnEventKind::Disconnected) > down; }, 20000);
  };
  ASSERT_TRUE(cycle()) << log.JoinedText(false) << test::PortTakenNote(log.JoinedText(false));
  ASSERT_TRUE(WaitUntil([&] { return probes.load() >= 1; }, 5000));
  const int fds = CountEntries("/proc/self/fd");
  const int threads = CountEntries("/proc/self/task");
  const int children = CountChildren();
  failed_cycles = 0;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(cycle()) << "cycle " << i << "\n" << log.JoinedText(false) << test::PortTakenNote(log.JoinedText(false));
  EXPECT_LE(failed_cycles, 10) << log.JoinedText(false) << test::PortTakenNote(log.JoinedText(false));
  // The last probe thread may still be finishing.
  EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") <= threads; }, 5000));
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
  EXPECT_EQ(CountChildren(), children);
}

TEST(EndToEnd, ConnectStopsCleanlyOnSigterm) {
  TempDir dir;
  auto core = test::MakeFakeCore(dir.path(), "good");
  test::CliSession cli({"connect", test::TestKey("Term"), "--data-dir", (dir / "data").string(), "--core-dir",
                        core.parent_path().string()});
  ASSERT_TRUE(cli.WaitForLine("\"kind\":\"Connected\"", 20000)) << cli.Output() << test::PortTakenNote(cli.Output());
  ASSERT_TRUE(cli.WaitForLine("\"kind\":\"Probe\"", 5000)) << cli.Output();
  long core_pid = std::stol(test::ReadFileBytes(core.parent_path() / "core.pid"));
  ::kill(static_cast<pid_t>(cli.Pid()), SIGTERM);
  ASSERT_TRUE(cli.WaitExit(15000));
  EXPECT_EQ(cli.ExitCode(), 0);
  EXPECT_TRUE(cli.HasLine("{\"kind\":\"Disconnected\",\"attempt\":0,\"text\":\"Отключено.\",\"latency_ms\":-1,\"failures\":0}"))
      << cli.Output();
  EXPECT_TRUE(cli.WaitForLine("Туннель остановлен.", 1000));
  EXPECT_FALSE(platform::ProcessAlive(core_pid));
}

TEST(EndToEnd, TheWatchdogEndsACoreThatCarriesFileCapabilities) {
  // An ordinary user's client starting a core with file capabilities (what TUN needs without
  // root): that exec clears the parent-death signal, so only the watchdog can take the core down
  // when the client is killed.
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/setcap") || !std::filesystem::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root, setcap and setpriv";
  }
  TempDir dir;
  auto core = test::MakeFakeCore(dir.path(), "good");
  if (test::RunTool({"/usr/sbin/setcap", "cap_net_admin+ep", core.string()}, 10000) != 0) {
    GTEST_SKIP() << "the temp file system keeps no file capabilities";
  }
  EXPECT_TRUE(IsRunningAsAdmin(core));
  for (const auto& d : {dir.path(), core.parent_path()}) {
    std::filesystem::permissions(d, std::filesystem::perms::all, std::filesystem::perm_options::add);
  }
  std::filesystem::create_directories(dir / "data");
  std::filesystem::permissions(dir / "data", std::filesystem::perms::all, std::filesystem::perm_options::add);
  platform::ChildSpec spec;
  spec.executable = "/usr/bin/setpriv";
  spec.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", test::CliExecutable().string(),
                    "--lang", "ru", "connect", test::TestKey("Caps"), "--data-dir", (dir / "data").string(), "--core-dir",
                    core.parent_path().string()};
  platform::ChildProcess client;
  platform::ChildFailure error;
  ASSERT_TRUE(client.Spawn(spec, error)) << error.step << " " << error.code;
  std::mutex out_mutex;
  std::string out;
  std::thread drain([&] {
    char buf[4096];
    for (long got; (got = client.Read(buf, sizeof(buf))) > 0;) {
      std::lock_guard<std::mutex> lock(out_mutex);
      out.append(buf, static_cast<size_t>(got));
    }
  });
  auto output = [&] {
    std::lock_guard<std::mutex> lock(out_mutex);
    return out;
  };
  bool up = WaitUntil([&] { return output().find("\"kind\":\"Connected\"") != std::string::npos; }, 20000);
  const auto pid_file = core.parent_path() / "core.pid";
  // The pid is read without throwing: an exception here would unwind past the joinable drain
  // thread and abort the whole test binary instead of failing this test.
  long core_pid = 0;
  if (up) WaitUntil([&] { return (core_pid = std::atol(test::ReadFileBytes(pid_file).c_str())) > 0; }, 3000);
  EXPECT_TRUE(up && platform::ProcessAlive(core_pid)) << output();
  client.Terminate(9);
  auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessAlive(core_pid); }, 3000));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count(),
            1000);
  if (core_pid > 0 && platform::ProcessAlive(core_pid)) ::kill(static_cast<pid_t>(core_pid), SIGKILL);  // never leave it
  client.WaitExit(5000);
  drain.join();
  client.Close();
}

TEST(EndToEnd, TunWithoutRightsIsRefusedForAnOrdinaryUser) {
  // Run the client as "nobody", which has neither root nor a core with cap_net_admin.
  if (!std::filesystem::exists("/usr/bin/setpriv") || ::geteuid() != 0) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  auto core = test::MakeFakeCore(dir.path(), "good");
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
  std::filesystem::create_directories(dir / "data");
  std::filesystem::permissions(dir / "data", std::filesystem::perms::all, std::filesystem::perm_options::add);
  test::WriteFileBytes(dir / "settings.json", "{\"mode\":\"tun\"}");
  platform::ChildSpec spec;
  spec.executable = "/usr/bin/setpriv";
  spec.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", test::CliExecutable().string(),
                    "--lang", "ru", "connect", test::TestKey("Tun"), "--settings", (dir / "settings.json").string(),
                    "--data-dir", (dir / "data").string(), "--core-dir", core.parent_path().string()};
  platform::ChildProcess child;
  platform::ChildFailure error;
  ASSERT_TRUE(child.Spawn(spec, error)) << error.step << " " << error.code;
  std::string out;
  char buf[4096];
  for (long got; (got = child.Read(buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(got));
  ASSERT_TRUE(child.WaitExit(20000));
  EXPECT_EQ(child.ExitCode(), 1) << out;
  EXPECT_NE(out.find("\"text\":\"Для режима TUN ядру Xray нужны сетевые права (CAP_NET_ADMIN): кнопка в настройках.\""),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "config.json"));
}

}  // namespace
}  // namespace velmora
