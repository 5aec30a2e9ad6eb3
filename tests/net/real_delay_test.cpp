// Real-delay latency through a temporary core: the v2ray stand-in on Linux to a real far end of
// each protocol, the scripted stand-in core on both systems; and the tunnel probe's fall-over to
// the second test URL. (Each test process probes on the ports of its own range.)
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <chrono>
#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/local_ports.h"
#include "base/text.h"
#include "net/endpoints.h"
#include "net/ping.h"
#include "platform/tcp_socket.h"
#include "support/core_fixtures.h"
#include "support/tunnel_harness.h"
#include "support/loopback_http.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedResponse;

constexpr char kUuid[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Points the test URLs (and nothing else) at the given URLs for this test.
class EndpointsOverride {
 public:
  EndpointsOverride(const std::string& first, const std::string& second) {
    test::WriteFileBytes(dir_ / "endpoints.json",
                         R"({"test_urls":[{"url":")" + first + R"("},{"url":")" + second + R"("}]})");
    test::SetEnv(kEndpointsEnvVar, (dir_ / "endpoints.json").string());
  }
  ~EndpointsOverride() { test::SetEnv(kEndpointsEnvVar, ""); }

 private:
  test::TempDir dir_;
};

bool WaitForPort(int port) {
  return test::WaitUntil([&] { return CanConnectLocal(port, 50); }, 5000);
}

// True once nothing accepts on the port. The core has ended by then; Wine closes a killed
// process's sockets a moment after the process itself, so allow that moment (a core left
// running would serve for good).
bool NoCoreServes(int port) {
  return test::WaitUntil([&] { return !CanConnectLocal(port, 50); }, 2000);
}

std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

class RealDelay : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(probe_dir_);
  }
  test::TempDir temp_;
  std::filesystem::path probe_dir_ = temp_ / "probe";
  LoopbackHttpServer target_;  // the test URL's server: 204 on /generate_204
};

// A far end of one protocol on loopback: a v2ray server inbound, or ss-server.
struct FarEnd {
  std::string protocol;
  std::string key;
  test::ToolProcess process;
  int port = 0;
};

bool StartFarEnd(FarEnd& end, const std::filesystem::path& dir, std::string& why) {
  end.port = test::UnusedLoopbackPort();
  const std::string p = std::to_string(end.port);
  if (end.protocol == "shadowsocks") {
    std::string ss = test::FindProgram("ss-server");
    if (ss.empty()) {
      why = "ss-server is not installed";
      return false;
    }
    end.key = "ss://" + Base64Encode("aes-256-gcm:far-secret") + "@127.0.0.1:" + p + "#SS";
    return end.process.Start({ss, "-s", "127.0.0.1", "-p", p, "-k", "far-secret", "-m", "aes-256-gcm"}) &&
           WaitForPort(end.port);
  }
  std::string inbound;
  if (end.protocol == "vmess") {
    inbound = R"({"protocol":"vmess","settings":{"clients":[{"id":")" + std::string(kUuid) + R"(","alterId":0}]}})";
    std::string vmess = R"({"v":"2","ps":"VM","add":"127.0.0.1","port":")" + p + R"(","id":")" + kUuid +
                        R"(","aid":"0","net":"tcp","type":"none","tls":""})";
    end.key = "vmess://" + Base64Encode(vmess);
  } else if (end.protocol == "vless") {
    inbound = R"({"protocol":"vless","settings":{"clients":[{"id":")" + std::string(kUuid) + R"("}],"decryption":"none"}})";
    end.key = "vless://" + std::string(kUuid) + "@127.0.0.1:" + p + "?security=none&type=tcp#VL";
  } else {
    // Plain TCP: a probe core verifies TLS against the system's store only (no insecure switch),
    // which a test certificate cannot pass; TLS itself is covered by the HTTPS tests.
    inbound = R"({"protocol":"trojan","settings":{"clients":[{"password":"far-secret"}]}})";
    end.key = "trojan://far-secret@127.0.0.1:" + p + "?security=none&type=tcp#TR";
  }
  nlohmann::json config = nlohmann::json::parse(inbound);
  config["listen"] = "127.0.0.1";
  config["port"] = end.port;
  nlohmann::json doc = {{"log", {{"loglevel", "none"}}},
                        {"inbounds", nlohmann::json::array({config})},
                        {"outbounds", nlohmann::json::array({{{"protocol", "freedom"}}})}};
  const auto file = dir / ("far_" + end.protocol + ".json");
  test::WriteFileBytes(file, doc.dump());
  return end.process.Start({"/usr/bin/v2ray", "-config", file.string()}) && WaitForPort(end.port);
}

TEST_F(RealDelay, MeasuresThroughTheCoreToAFarEndOfEachProtocol) {
  if (!test::HaveV2rayCore()) GTEST_SKIP() << "the v2ray stand-in core exists only in the Linux build";
  EndpointsOverride endpoints(target_.Url("/generate_204"), target_.Url("/generate_204"));
  RealDelayPing ping(PingContext{test::MakeV2rayCore(temp_ / "app"), probe_dir_, 0});
  for (const char* protocol : {"vmess", "vless", "trojan", "shadowsocks"}) {
    FarEnd end;
    end.protocol = protocol;
    std::string why;
    if (!StartFarEnd(end, temp_.path(), why)) {
      ADD_FAILURE() << protocol << ": far end did not start " << why;
      continue;
    }
    size_t before = target_.RequestCount();
    int ms = ping.Measure(PingTarget{"127.0.0.1", end.port, false, end.key});
    EXPECT_GE(ms, 1) << protocol;
    EXPECT_EQ(target_.RequestCount() - before, 4u) << protocol;  // the best of four went the whole way
    EXPECT_TRUE(FilesIn(probe_dir_).empty()) << protocol;
  }
}

TEST_F(RealDelay, TenAtOnceUseTenPortsAndLeaveNothingBehind) {
  EndpointsOverride endpoints(target_.Url("/generate_204"), target_.Url("/generate_204"));
  // The scripted stand-in core answers through its HTTP inbound itself: enough to see the ports,
  // the files and the processes on both systems.
  RealDelayPing ping(PingContext{test::MakeFakeCore(temp_ / "app", "good"), probe_dir_, 0});
  std::atomic<bool> done{false};
  std::set<std::string> seen;
  std::thread watcher([&] {
    while (!done) {
      for (const std::string& name : FilesIn(probe_dir_)) {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) seen.insert(name);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<int> results(10, -5);
  std::vector<std::thread> workers;
  for (size_t i = 0; i < results.size(); ++i) {
    workers.emplace_back([&, i] { results[i] = ping.Measure(PingTarget{"", 0, false, test::TestKey("N" + std::to_string(i))}); });
  }
  for (std::thread& t : workers) t.join();
  done = true;
  watcher.join();

  for (int r : results) EXPECT_GE(r, 1);
  EXPECT_EQ(seen.size(), 10u);
  for (const std::string& name : seen) {
    ASSERT_TRUE(StartsWith(name, "probe_single_")) << name;
    int port = std::stoi(name.substr(13));
    EXPECT_GE(port, CurrentPortPlan().probe_first);
    EXPECT_LE(port, CurrentPortPlan().probe_last);
    EXPECT_TRUE(NoCoreServes(port)) << "a core still serves " << port;
  }
  EXPECT_TRUE(FilesIn(probe_dir_).empty());
}

TEST_F(RealDelay, FailuresGiveMinusOneAndRemoveTheirFile) {
  EndpointsOverride endpoints(target_.Url("/generate_204"), target_.Url("/generate_204"));
  struct Case {
    std::string behaviour;  // of the stand-in core; empty: no core file at all
    std::string key;
  };
  const Case cases[] = {
      {"good", "not a key"},
      {"", test::TestKey("A")},
      {"exit_at_start", test::TestKey("B")},
      {"no_port", test::TestKey("C")},
  };
  for (const Case& c : cases) {
    test::TempDir app;
    std::filesystem::path core = c.behaviour.empty() ? app / "core" / "xray" : test::MakeFakeCore(app.path(), c.behaviour);
    RealDelayPing ping(PingContext{core, probe_dir_, 0});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ping.Measure(PingTarget{"", 0, false, c.key}), -1) << c.behaviour;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << c.behaviour;
    EXPECT_TRUE(FilesIn(probe_dir_).empty()) << c.behaviour;
  }
  EXPECT_EQ(target_.RequestCount(), 0u);
}

// Records the batch probe documents a core gets while a measurement runs (each file's first
// sighting), so a test can see their ports after the files are gone.
class ProbeFileWatcher {
 public:
  explicit ProbeFileWatcher(std::filesystem::path dir) : dir_(std::move(dir)), thread_([this] { Watch(); }) {}
  ~ProbeFileWatcher() { Stop(); }
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The ports of every batch document seen, in inbound order per document.
  std::vector<std::vector<int>> BatchPorts() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<int>> all;
    for (const auto& [name, doc] : docs_) {
      std::vector<int> ports;
      for (const auto& in : doc["inbounds"]) ports.push_back(in["port"].get<int>());
      all.push_back(ports);
    }
    return all;
  }
  bool SawAny() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !docs_.empty();
  }

 private:
  void Watch() {
    while (!done_) {
      for (const std::string& name : FilesIn(dir_)) {
        if (!StartsWith(name, "probe_batch_")) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        if (docs_.count(name) != 0) continue;
        nlohmann::json doc = nlohmann::json::parse(test::ReadFileBytes(dir_ / name), nullptr, false);
        if (doc.is_object() && doc.contains("inbounds")) docs_[name] = doc;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::filesystem::path dir_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::map<std::string, nlohmann::json> docs_;
  std::thread thread_;
};

// Results of one MeasureBatch, by target index; -5 for "never reported".
struct BatchResults {
  explicit BatchResults(size_t count) : latency(count, -5), reports(count, 0) {}
  PingReport Report() {
    return [this](size_t index, int ms) {
      std::lock_guard<std::mutex> lock(mutex);
      latency.at(index) = ms;
      ++reports.at(index);
    };
  }
  // Every node was reported exactly once: the ones in `failed` with -1, the others with a latency.
  void ExpectEachOnceFailing(const std::set<size_t>& failed) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < latency.size(); ++i) {
      EXPECT_EQ(reports[i], 1) << i;
      if (failed.count(i)) {
        EXPECT_EQ(latency[i], -1) << i;
      } else {
        EXPECT_GE(latency[i], 1) << i;
      }
    }
  }
  std::mutex mutex;
  std::vector<int> latency;
  std::vector<int> reports;
};

PingTarget KeyTarget(const std::string& key) { return PingTarget{"127.0.0.1", 443, false, key}; }

TEST_F(RealDelay, ABatchGoesThroughOneCoreWithAProbePortPerNode) {
  EndpointsOverride endpoints(target_.Url("/generate_204"), target_.Url("/generate_204"));
  RealDelayPing ping(PingContext{test::MakeFakeCore(temp_ / "app", "good"), probe_dir_, 0, nullptr});
  std::vector<PingTarget> targets;
  for (int i = 0; i < 12; ++i) targets.push_back(KeyTarget(test::TestKey("N" + std::to_string(i))));
  targets[5] = KeyTarget("not a key");
  BatchResults results(targets.size());
  ProbeFileWatcher watcher(probe_dir_);
  ping.MeasureBatch(targets, results.Report());
  watcher.Stop();

  results.ExpectEachOnceFailing({5});  // every node reported exactly once
  const auto documents = watcher.BatchPorts();
  ASSERT_EQ(documents.size(), 1u);  // one core for the whole batch
  const std::vector<int>& ports = documents[0];
  EXPECT_EQ(ports.size(), 11u);  // the key that does not parse gets no inbound
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
  const LocalPortPlan plan = CurrentPortPlan();
  for (int port : ports) {
    EXPECT_GE(port, plan.probe_first);  // inside the probe range, so never the tunnel's ports
    EXPECT_LE(port, plan.probe_last);
    EXPECT_TRUE(NoCoreServes(port)) << "a core still serves " << port;
  }
  EXPECT_TRUE(FilesIn(probe_dir_).empty());
}

// The lines a provider logs (its splits of refused batches), and the nodes it tells the core
// refused with their reasons, from any of its threads.
class SplitLog {
 public:
  std::function<void(const Message&)> Sink() {
    return [this](const Message& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line.Ru());
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  PingContext Context(const std::filesystem::path& core, const std::filesystem::path& probe_dir) {
    PingContext context{core, probe_dir, 0, Sink()};
    context.refused = [this](const std::string& key, const Message& reason) {
      std::lock_guard<std::mutex> lock(mutex_);
      refusals_[key] = reason.En();
    };
    return context;
  }
  std::map<std::string, std::string> Refusals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::map<std::string, std::string> refusals_;
};

TEST_F(RealDelay, ARefusedBatchIsSplitInHalvesUntilOnlyTheRefusedNodeFails) {
  EndpointsOverride endpoints(target_.Url("/generate_204"), target_.Url("/generate_204"));
  const std::filesystem::path core = test::MakeFakeCore(temp_ / "app", "refuse");
  test::WriteFileBytes(core.parent_path() / "fixture.txt", "refuse\nrefused-secret");
  SplitLog log;
  RealDelayPing ping(log.Context(core, probe_dir_));
  std::vector<PingTarget> targets;
  for (int i = 0; i < 7; ++i) targets.push_back(KeyTarget(test::TestKey("N" + std::to_string(i))));
  targets[3] = KeyTarget("trojan://refused-secret@127.0.0.1:443?security=none&type=tcp#Bad");
  BatchResults results(targets.size());
  ping.MeasureBatch(targets, results.Report());

  results.ExpectEachOnceFailing({3});  // every node reported exactly once
  // 7 -> 3 + 4; the 4 holding the bad node -> 2 + 2; its 2 -> 1 + 1; the bad one alone is -1.
  const std::vector<std::string> expected = {"Ядро замера отклонило пакет из 7 узлов: делю на 3 и 4",
                                             "Ядро замера отклонило пакет из 4 узлов: делю на 2 и 2",
                                             "Ядро замера отклонило пакет из 2 узлов: делю на 1 и 1"};
  EXPECT_EQ(log.Lines(), expected);
  // Only the node refused alone is told, with the innermost of the core's causes.
  EXPECT_EQ(log.Refusals(), (std::map<std::string, std::string>{{targets[3].url, "refused outbound"}}));
  EXPECT_TRUE(FilesIn(probe_dir_).empty());
}

TEST_F(RealDelay, SeveralRefusedNodesAreEachFoundWhileTheHalvesRunSideBySide) {
  EndpointsOverride endpoints(target_.Url("/generate_204"), target_.Url("/generate_204"));
  const std::filesystem::path core = test::MakeFakeCore(temp_ / "app", "refuse");
  test::WriteFileBytes(core.parent_path() / "fixture.txt", "refuse\nrefused-secret");
  SplitLog log;
  RealDelayPing ping(PingContext{core, probe_dir_, 0, log.Sink()});
  const std::set<size_t> bad = {0, 5, 6, 15};  // both ends, two neighbours
  std::vector<PingTarget> targets;
  for (size_t i = 0; i < 16; ++i) {
    targets.push_back(bad.count(i) ? KeyTarget("trojan://refused-secret" + std::to_string(i) +
                                               "@127.0.0.1:443?security=none&type=tcp#Bad")
                                   : KeyTarget(test::TestKey("N" + std::to_string(i))));
  }
  BatchResults results(targets.size());
  ping.MeasureBatch(targets, results.Report());

  results.ExpectEachOnceFailing(bad);  // every node reported exactly once
  // 16 -> 8 + 8, both refused; 0..7 -> 4 + 4 and 8..15 -> 4 + 4 (12..15 refused); 0..3, 4..7
  // and 12..15 -> 2 + 2; the pairs {0,1}, {4,5}, {6,7}, {14,15} -> 1 + 1. The halves run at
  // once, so only the set of splits is fixed, not their order.
  auto split = [](int n, int a, int b) {
    return "Ядро замера отклонило пакет из " + std::to_string(n) + " узлов: делю на " + std::to_string(a) + " и " +
           std::to_string(b);
  };
  std::vector<std::string> expected = {split(16, 8, 8), split(8, 4, 4), split(8, 4, 4), split(4, 2, 2),
                                       split(4, 2, 2),  split(4, 2, 2), split(2, 1, 1), split(2, 1, 1),
                                       split(2, 1, 1),  split(2, 1, 1)};
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> lines = log.Lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(FilesIn(probe_dir_).empty());
}

TEST_F(RealDelay, NodesARealCoreNamesInItsRefusalAreTriedAloneAndTheRestAtOnce) {
  // v2ray names the value it refuses ("unknown cipher method: rc4-md5"): the nodes holding it
  // are tried alone and all the others in one core, instead of halving step by step.
  if (!test::HaveV2rayCore()) GTEST_SKIP() << "the v2ray stand-in core exists only in the Linux build";
  EndpointsOverride endpoints(target_.Url("/generate_204"), target_.Url("/generate_204"));
  FarEnd far;
  far.protocol = "vless";
  std::string why;
  ASSERT_TRUE(StartFarEnd(far, temp_.path(), why)) << why;
  SplitLog log;
  RealDelayPing ping(log.Context(test::MakeV2rayCore(temp_ / "app"), probe_dir_));
  const std::set<size_t> bad = {0, 5, 11};
  std::vector<PingTarget> targets;
  for (size_t i = 0; i < 12; ++i) {
    const std::string name = "#N" + std::to_string(i);
    targets.push_back(bad.count(i) ? KeyTarget("ss://" + Base64Encode("rc4-md5:pw") + "@127.0.0.1:8388" + name)
                                   : PingTarget{"127.0.0.1", far.port, false, far.key + std::to_string(i)});
  }
  BatchResults results(targets.size());
  ping.MeasureBatch(targets, results.Report());

  results.ExpectEachOnceFailing(bad);  // every node reported exactly once
  // One split, and no other: the nine served at once, and a node alone is not split further.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{Message(TextId::ProbeBatchRefused, 12, "1, 1, 1 и 9").Ru()});
  std::map<std::string, std::string> refusals;
  for (size_t i : bad) refusals[targets[i].url] = "v2ray.com/core/infra/conf: unknown cipher method: rc4-md5";
  EXPECT_EQ(log.Refusals(), refusals);
  EXPECT_TRUE(FilesIn(probe_dir_).empty());
}

TEST_F(RealDelay, AStoppedBatchReportsNothingMoreAndLeavesNoCoreAndNoFile) {
  EndpointsOverride endpoints(target_.Url("/generate_204"), target_.Url("/generate_204"));
  // The silent core takes every connection and never answers: each request would wait 2 s.
  RealDelayPing ping(PingContext{test::MakeFakeCore(temp_ / "app", "silent"), probe_dir_, 0, nullptr});
  std::vector<PingTarget> targets;
  for (int i = 0; i < 8; ++i) targets.push_back(KeyTarget(test::TestKey("N" + std::to_string(i))));
  BatchResults results(targets.size());
  ProbeFileWatcher watcher(probe_dir_);
  std::stop_source stop;
  std::atomic<bool> returned{false};
  std::thread run([&] {
    ping.MeasureBatch(targets, results.Report(), stop.get_token());
    returned = true;
  });
  // Stopped once its core serves every port, i.e. with all requests in flight.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        auto docs = watcher.BatchPorts();
        if (docs.empty()) return false;
        for (int port : docs[0]) {
          if (!CanConnectLocal(port, 50)) return false;
        }
        return true;
      },
      5000));
  stop.request_stop();
  // The requests in flight end with the stop (on Linux at once; Wine's HTTP stack may finish a
  // blocked call by its own time-out), so the bound here is generous.
  EXPECT_TRUE(test::WaitUntil([&] { return returned.load(); }, 10000));
  run.join();
  watcher.Stop();
  for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(results.reports[i], 0) << i;  // nothing reported late
  const auto documents = watcher.BatchPorts();
  ASSERT_EQ(documents.size(), 1u);
  for (int port : documents[0]) EXPECT_TRUE(NoCoreServes(port)) << "a core still serves " << port;
  EXPECT_TRUE(FilesIn(probe_dir_).empty());
}

TEST(ProbeThroughProxy, FallsOverToTheSecondTestUrl) {
  LoopbackHttpServer proxy;
  proxy.SetHandler([](const test::RecordedRequest& request) {
    ScriptedResponse r;
    if (request.Header("Host") == "first.invalid") {
      r.drop_connection = true;  // the node blocks the first test URL
    } else {
      r.status = 204;
    }
    return r;
  });
  {
    EndpointsOverride endpoints("http://first.invalid/generate_204", "http://second.invalid/generate_204");
    EXPECT_GE(ProbeThroughProxy(proxy.Port(), 0, 2000), 1);
    auto hosts = [&] {
      std::vector<std::string> h;
      for (const auto& r : proxy.Requests()) h.push_back(r.Header("Host"));
      return h;
    }();
    ASSERT_GE(hosts.size(), 2u);
    EXPECT_EQ(hosts.front(), "first.invalid");
    EXPECT_EQ(hosts.back(), "second.invalid");

    // url_target 1 asks the second one first: no fall-over needed.
    size_t before = proxy.RequestCount();
    EXPECT_GE(ProbeThroughProxy(proxy.Port(), 1, 2000), 1);
    EXPECT_EQ(proxy.Requests()[before].Header("Host"), "second.invalid");
  }
  {
    EndpointsOverride endpoints("http://first.invalid/generate_204", "http://first.invalid/again");
    EXPECT_EQ(ProbeThroughProxy(proxy.Port(), 0, 2000), -1);
  }
  size_t before = proxy.RequestCount();
  EXPECT_EQ(ProbeThroughProxy(0, 0, 2000), -1);
  EXPECT_EQ(ProbeThroughProxy(test::UnusedLoopbackPort(), 0, 2000), -1);
  EXPECT_EQ(proxy.RequestCount(), before);
}

TEST(ProbeThroughProxy, EachTestUrlGetsTwoSecondsThroughTheTunnel) {
  // The tunnel answers the "quick" host after 600 ms (well inside 2000 ms) and the "slow" one
  // after 6000 ms (well outside); when each request arrived tells how long the probe waited.
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::vector<std::pair<std::string, Clock::time_point>> arrivals;
  LoopbackHttpServer proxy;
  proxy.SetHandler([&](const test::RecordedRequest& request) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      arrivals.emplace_back(request.Header("Host"), Clock::now());
    }
    ScriptedResponse r;
    r.status = 204;
    r.delay_ms = request.Header("Host") == "slow.invalid" ? 6000 : 600;
    return r;
  });
  {
    EndpointsOverride endpoints("http://quick.invalid/generate_204", "http://quick.invalid/again");
    EXPECT_GE(ProbeThroughProxy(proxy.Port(), 0, 2000), 600);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    arrivals.clear();
  }
  EndpointsOverride endpoints("http://slow.invalid/generate_204", "http://quick.invalid/generate_204");
  EXPECT_GE(ProbeThroughProxy(proxy.Port(), 0, 2000), 600);  // the second URL answers in time
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0].first, "slow.invalid");
  EXPECT_EQ(arrivals[1].first, "quick.invalid");
  // The slow URL was given up after its 2000 ms, long before its answer was due.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[1].second - arrivals[0].second);
  EXPECT_GE(waited.count(), 1900);
  EXPECT_LT(waited.count(), 6000);
}

}  // namespace
}  // namespace velmora
