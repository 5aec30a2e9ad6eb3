// Destroying an App while every kind of background work is in flight: an update check against a
// server that never answers, a subscription download trickling one byte a second, the external
// IP lookup through a tunnel whose core never answers, and a real-delay run of 20 nodes whose
// probe cores never answer. The destructor cancels all of it, waits for it, and is quick.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_harness.h"
#include "platform/child_process.h"
#include "support/loopback_http.h"
#include "support/port_taken.h"
#include "support/test_os.h"

namespace velmora {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedResponse;

// Below every time-out of the work in flight (a probe's request 2 s, the update check 5 s, the IP
// lookup 6 s, the subscription none while bytes keep coming): work that is waited out instead of
// cancelled shows. A normal shutdown takes tens of milliseconds.
constexpr auto kShutdownBound = std::chrono::seconds(1);
// Wine's WinHTTP does not end a blocked synchronous call when another thread closes its request
// handle (Windows does): there a request that gets no answer at all runs to its own time-out, and
// the bound is the longest single network time-out.
constexpr auto kShutdownBoundUnderWine = std::chrono::milliseconds(kSubscriptionTimeoutMs);

std::vector<long> CorePids(const std::filesystem::path& runs) {
  std::vector<long> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(runs, ec)) {
    pids.push_back(std::stol(entry.path().filename().string()));
  }
  return pids;
}

size_t FilesIn(const std::filesystem::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

TEST(AppShutdown, DestroyingTheAppCancelsAndJoinsAllBackgroundWork) {
  ScriptedResponse silent;  // outlive the servers' threads, which read them
  silent.delay_ms = 600000;
  ScriptedResponse trickle;
  trickle.endless_body = true;
  trickle.trickle_ms = 1000;
  LoopbackHttpServer manifest_server;
  manifest_server.SetHandler([&](const test::RecordedRequest&) { return silent; });
  LoopbackHttpServer subscription_server;
  subscription_server.SetHandler([&](const test::RecordedRequest&) { return trickle; });

  test::TempDir exe;
  test::MakeFakeCore(exe.path(), "silent");
  const std::filesystem::path runs = exe / "core" / "runs";
  test::WriteFileBytes(exe / "endpoints.json",
                       nlohmann::json{{"manifest_url", manifest_server.Url("/version.json")},
                                      {"test_urls", {{{"url", "http://127.0.0.1:9/generate_204"}, {"label", "a"}},
                                                     {{"url", "http://127.0.0.1:9/generate_204"}, {"label", "b"}}}},
                                      {"ip_services", {{{"label", "echo"}, {"url", "http://ip.invalid/"}, {"ip_key", "ip"}}}}}
                           .dump());

  test::AppHarness h;
  test::HarnessOptions options;
  options.exe_dir = exe.path();
  options.endpoints = exe / "endpoints.json";
  options.real_pings = true;
  App& app = h.Start("", options);
  ASSERT_EQ(app.state.settings.ping_method, "real");

  // Twenty nodes (adding them starts a first real-delay run).
  KeyList keys;
  for (int i = 0; i < 20; ++i) keys.push_back({"N" + std::to_string(i), test::TestKey("N" + std::to_string(i), 2000 + i)});
  app.AddManualNodes(keys, "");
  ASSERT_GT(app.pings_pending, 0);

  // A tunnel through the silent core: connected as soon as its port is open; its IP lookup hangs.
  // Another program on this machine may take the chosen port before the core listens on it: the
  // connect then fails at start, and a next one picks another port.
  app.state.selected_url = app.state.nodes[0].url;
  for (int attempt = 0; attempt < 3 && app.tunnel_state != TunnelState::Connected; ++attempt) {
    app.Connect();
    ASSERT_TRUE(h.DrainUntil([&] { return app.tunnel_state != TunnelState::Connecting; }, std::chrono::seconds(30)))
        << app.log.JoinedText(app.IsEnglish());
  }
  ASSERT_EQ(app.tunnel_state, TunnelState::Connected) << app.log.JoinedText(app.IsEnglish()) << test::PortTakenNote(app.log.JoinedText(app.IsEnglish()));
  app.StartSubscriptionFetch(subscription_server.Url("/sub"));
  // Started again now, so that none has reached its own time-out when the App goes: the IP
  // lookup, the update check and the latency run (the new run supersedes the first).
  app.StartIpCheck();
  app.update_check_started = false;
  app.CheckForUpdates();
  app.PingAll();

  const std::filesystem::path probe_dir = h.dir / "data" / "probe";
  ASSERT_TRUE(h.DrainUntil(
      [&] {
        // The tunnel's core and at least one probe core run, the probe with its file.
        return subscription_server.RequestCount() >= 1 && manifest_server.RequestCount() >= 2 && FilesIn(probe_dir) > 0 &&
               CorePids(runs).size() >= 2;
      },
      std::chrono::seconds(30)));
  // The subscription, an IP lookup, an update check and at least one real-delay worker.
  ASSERT_GE(app.BackgroundTasks(), 4u);
  ASSERT_GT(app.pings_pending, 0);  // the run is still going

  const auto start = std::chrono::steady_clock::now();
  h.app.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  std::printf("App destructor with all background work in flight: %lld ms\n", ms);
  EXPECT_LT(took, test::RunningUnderWine() ? kShutdownBoundUnderWine : kShutdownBound);

  for (long pid : CorePids(runs)) EXPECT_FALSE(platform::ProcessAlive(pid)) << "core " << pid << " still runs";
  EXPECT_EQ(FilesIn(probe_dir), 0u) << "a probe configuration was left behind";
}

}  // namespace
}  // namespace velmora
