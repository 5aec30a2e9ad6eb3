// The user's routing rules through the v2ray stand-in core: one loopback web server reached under
// two names, one sent direct by a domain rule and the other through the tunnel, the far end's log
// telling which went through it; a block rule refuses; a rule switched off does nothing; and
// "which rule catches this?" names the same outcome for the same names.
#include <gtest/gtest.h>

#include "base/event_log.h"
#include "connection/connection_manager.h"
#include "keys/routing_rules.h"
#include "platform/tcp_socket.h"
#include "support/core_fixtures.h"
#include "support/far_ends.h"
#include "support/loopback_http.h"
#include "support/port_taken.h"
#include "support/test_paths.h"
#include "support/tunnel_harness.h"

namespace velmora {
namespace {

using test::FarEnd;
using test::LoopbackHttpServer;
using test::TempDir;

// Only the far end knows this name (its own resolver maps it to 127.0.0.1): an answer through
// it proves the request went through the tunnel.
constexpr const char kTunnelName[] = "web.tunnel.velmora.test";
constexpr const char kBlockedName[] = "blocked.velmora.test";

// GET http://host:port/who through the tunnel's HTTP port; the reply, or empty when the
// connection gave nothing back.
std::string GetThrough(int proxy_port, const std::string& host, int port) {
  platform::TcpStream s;
  if (!s.ConnectLoopback(proxy_port, 2000)) return "<no proxy>";
  const std::string authority = host + ":" + std::to_string(port);
  s.SendAll("GET http://" + authority + "/who HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n");
  std::string reply;
  char buffer[2048];
  for (long got; (got = s.Receive(buffer, sizeof(buffer), 8000)) > 0;) reply.append(buffer, static_cast<size_t>(got));
  return reply;
}

size_t RequestsFor(const LoopbackHttpServer& web, const std::string& host) {
  size_t n = 0;
  for (const test::RecordedRequest& r : web.Requests()) n += r.Header("Host").rfind(host + ":", 0) == 0;
  return n;
}

TEST(RulesEndToEnd, DirectTunnelBlockAndSwitchedOffAsTheRulesSayAndAsWhichRuleTells) {
  ASSERT_TRUE(test::HaveV2rayCore());
  LoopbackHttpServer web;
  test::ScriptedResponse who;
  who.body = "web server";
  web.Route("/who", who);
  TempDir work;
  FarEnd far("vmess", work / "far", {{kTunnelName, "127.0.0.1"}});
  ASSERT_TRUE(far.Started()) << far.Error();

  TempDir dir;
  test::MakeV2rayCore(dir.path());
  const auto data = dir / "data";
  std::filesystem::create_directories(data);
  EventLog log;
  test::EventSink sink;
  ConnectionManager manager(dir / "core", data, &log, nullptr, sink.Callback(),
                            [](int, int, uint32_t, std::stop_token) { return 1; });
  ConnectRequest request;
  request.url = far.Key();
  request.name = "far end";
  request.settings.route = "global";
  request.settings.adblock = false;
  request.settings.dns = "";  // no resolver outside the machine
  request.settings.rules = {
      UserRule{"direct", "domain:velmora.test", false},  // would send the tunnel-only name direct
      UserRule{"direct", "full:localhost", true},
      UserRule{"block", "full:blocked.velmora.test", true},
  };
  manager.RequestConnect(request);
  ASSERT_TRUE(sink.Take(ConnEventKind::Connected, 30000)) << log.JoinedText(false) << test::PortTakenNote(log.JoinedText(false));
  const int port = manager.ActivePort();

  // localhost: direct, so the web server sees it and the far end does not.
  const std::string direct = GetThrough(port, "localhost", web.Port());
  EXPECT_NE(direct.find("web server"), std::string::npos) << direct;
  EXPECT_EQ(RequestsFor(web, "localhost"), 1u);
  // The tunnel-only name: only the far end can resolve it, and its log names it.
  const std::string tunnelled = GetThrough(port, kTunnelName, web.Port());
  EXPECT_NE(tunnelled.find("web server"), std::string::npos) << tunnelled << log.JoinedText(false);
  EXPECT_EQ(RequestsFor(web, kTunnelName), 1u);
  // Blocked: no answer from the web server, and it never arrived anywhere.
  const std::string blocked = GetThrough(port, kBlockedName, web.Port());
  EXPECT_EQ(blocked.find("web server"), std::string::npos) << blocked;
  EXPECT_EQ(RequestsFor(web, kBlockedName), 0u);

  manager.RequestDisconnect();
  ASSERT_TRUE(sink.Take(ConnEventKind::Disconnected, 10000));
  const std::string far_log = far.AccessLog();
  EXPECT_NE(far_log.find(std::string("tcp:") + kTunnelName), std::string::npos) << far_log;
  EXPECT_EQ(far_log.find("tcp:localhost"), std::string::npos) << far_log;
  EXPECT_EQ(far_log.find(kBlockedName), std::string::npos) << far_log;

  // The same names, asked which rule catches them.
  const RuleVerdict for_localhost = WhichRuleCatches(request.settings, "localhost", false);
  EXPECT_EQ(for_localhost.source, RuleSource::User);
  EXPECT_EQ(for_localhost.index, 1u);
  EXPECT_EQ(for_localhost.action, "direct");
  const RuleVerdict for_tunnel = WhichRuleCatches(request.settings, kTunnelName, false);
  EXPECT_EQ(for_tunnel.source, RuleSource::Default);  // the switched-off rule is passed over
  EXPECT_EQ(for_tunnel.action, "proxy");
  const RuleVerdict for_blocked = WhichRuleCatches(request.settings, kBlockedName, false);
  EXPECT_EQ(for_blocked.source, RuleSource::User);
  EXPECT_EQ(for_blocked.index, 2u);
  EXPECT_EQ(for_blocked.action, "block");
}

}  // namespace
}  // namespace velmora
