// The doctor's device steps on loopback: the clock against two servers whose Date is right or 5
// minutes off (or that do not answer), the system facts the caller gives, and the DNS step with
// an injected resolver that answers 0.0.0.0, a private or a public address, beside a DNS-over-HTTPS
// answer from a loopback server; the HTTP date and address rules they rest on.
#include "net/device_checks.h"

#include <gtest/gtest.h>

#include <chrono>

#include "net/endpoints.h"
#include "net/node_doctor.h"
#include "support/core_fixtures.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

// Whole seconds since the Unix epoch from the wall clock, the unit ParseHttpDate returns and
// FormatHttpDate takes, so tests can shift a Date by plain subtraction.
long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(DeviceChecks, HttpDatesAndNonPublicAddresses) {
  // The same instant is checked in both directions, so parser and formatter are each held to a
  // fixed value and not merely to each other.
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHttpDate(FormatHttpDate(Now())), Now());
  // Refused in turn: no text, no date at all, a zone other than GMT, and an unknown month name.
  // Each gives nullopt rather than a partly read time.
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Foo 1994 08:49:37 GMT"}) {
    EXPECT_EQ(ParseHttpDate(bad), std::nullopt) << bad;
  }
  for (const char* address : {"0.0.0.0", "127.0.0.1", "127.1.2.3", "10.1.1.1", "172.16.0.1", "172.31.255.255",
                              "192.168.1.1", "169.254.0.9", "100.64.0.1", "::", "::1", "fd00::1", "fe80::1",
                              "::ffff:192.168.0.1"}) {
    EXPECT_TRUE(IsNonPublicAddress(address)) << address;
  }
  for (const char* address : {"8.8.8.8", "172.32.0.1", "192.0.2.1", "100.128.0.1", "2001:db8::1", "::ffff:8.8.8.8"}) {
    EXPECT_FALSE(IsNonPublicAddress(address)) << address;
  }
  // Type 5 is a CNAME, whose data is a name and not an address, so only the type 1 (A) record is
  // returned.
  EXPECT_EQ(DnsJsonAddresses(R"({"Status":0,"Answer":[{"type":5,"data":"x.example."},{"type":1,"data":"192.0.2.7"}]})"),
            std::vector<std::string>{"192.0.2.7"});
  EXPECT_TRUE(DnsJsonAddresses("not json").empty());
}

// The TUN facts judged: in TUN mode the interface must be up and carry the route out; outside it
// only a TUN interface that exists is told, and never as a problem.
TEST(DeviceChecks, TunFactsAreJudgedByModeLinkAndRoute) {
  // The second value is the interface index, which the last value of RouteFacts refers to; the
  // third marks a TUN interface and the fourth says whether it is up.
  const platform::NetworkLink eth{"eth0", 1, false, true};
  const platform::NetworkLink tun_up{"tun0", 5, true, true};
  const platform::NetworkLink tun_down{"tun0", 5, true, false};
  const platform::NetworkLink other_tun{"wg0", 7, true, true};
  struct Case {
    bool tun_mode;
    std::optional<platform::RouteFacts> routes;
    const char* fact;  // in English; "" when nothing is told
    bool problem;
  };
  // The route's index picks the name told: with eth0 as 1 and tun0 as 5, a route on 5 goes through
  // the TUN, 1 goes past it, 0 means no default route, and 9 matches no link and is shown as #9.
  // Facts that could not be read are told in TUN mode but are not a problem.
  const Case cases[] = {
      {true, platform::RouteFacts{true, {eth, tun_up}, 5}, "TUN interface tun0 up, default route through it", false},
      {true, platform::RouteFacts{true, {eth, tun_up}, 1}, "TUN interface tun0 up, default route through eth0", true},
      {true, platform::RouteFacts{true, {eth, tun_down}, 1}, "TUN interface tun0 down, default route through eth0", true},
      {true, platform::RouteFacts{true, {eth}, 1}, "no TUN interface, default route through eth0", true},
      {true, platform::RouteFacts{true, {eth, tun_up}, 0}, "TUN interface tun0 up, no default route", true},
      // Of two TUN interfaces the one carrying the route is judged, else the one up.
      {true, platform::RouteFacts{true, {tun_down, other_tun}, 7}, "TUN interface wg0 up, default route through it", false},
      {true, platform::RouteFacts{true, {tun_down, other_tun, eth}, 1}, "TUN interface wg0 up, default route through eth0", true},
      {true, platform::RouteFacts{true, {tun_up}, 9}, "TUN interface tun0 up, default route through #9", true},
      {true, platform::RouteFacts{}, "the interfaces and routes could not be read", false},
      {true, std::nullopt, "the interfaces and routes could not be read", false},
      {false, platform::RouteFacts{true, {eth}, 1}, "", false},
      {false, platform::RouteFacts{true, {eth, tun_down}, 1}, "TUN interface tun0 down, default route through eth0", false},
      {false, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    SystemFacts facts;
    facts.tun_mode = c.tun_mode;
    facts.routes = c.routes;
    // Starts as the opposite of the expected value, so a TunFact that left its out-parameter
    // untouched would fail the check below.
    bool problem = !c.problem;
    EXPECT_EQ(TunFact(facts, problem).En(), c.fact) << c.fact;
    EXPECT_EQ(problem, c.problem) << c.fact;
  }
  SystemFacts facts;
  facts.tun_mode = true;
  facts.routes = platform::RouteFacts{true, {eth, tun_down}, 1};
  bool problem = false;
  EXPECT_EQ(TunFact(facts, problem).Ru(), "TUN-интерфейс tun0 не поднят, маршрут по умолчанию через eth0");
}

// A doctor run with the device steps against a closed port: the steps before the node's own.
class DeviceSteps : public ::testing::Test {
 protected:
  // Writes an endpoints file naming the two clock servers and doh_, then points the environment
  // variable at it. Tests call this before Run, so that the doctor's device steps ask loopback
  // addresses. The URLs are pasted into the JSON unescaped and must hold no quotes or backslashes.
  void Point(const std::string& clock_a, const std::string& clock_b) {
    test::WriteFileBytes(dir_ / "endpoints.json",
                         R"({"clock_urls":[")" + clock_a + R"(",")" + clock_b + R"("],"dns_probe_name":"www.public.example",)"
                         R"("dns_check_url":")" + doh_.Url("/dns-query") + R"("})");
    test::SetEnv(kEndpointsEnvVar, (dir_ / "endpoints.json").string());
  }
  // The variable belongs to the whole process and would outlive the test. This body runs before
  // the members are destroyed, so the variable is reset while dir_ still exists.
  ~DeviceSteps() override { test::SetEnv(kEndpointsEnvVar, ""); }

  // Diagnoses a node on a closed local port, with the system resolver replaced by one that gives
  // system_answer for whatever name is asked.
  DoctorReport Run(const std::string& system_answer, SystemFacts facts = {}) {
    DoctorOptions options;
    options.device_checks = true;
    options.system_facts = [facts] { return facts; };
    options.system_resolve = [system_answer](const std::string&, int port, std::vector<platform::SocketAddress>& out) {
      return platform::ResolveAll(system_answer, port, out);  // an address: no lookup leaves the machine
    };
    // Port 0 lets the system choose a free port. It has to be read before Close, after which
    // nothing listens there and the node's own verdict becomes kPortClosed.
    platform::TcpListener probe;
    probe.Listen(0);
    const std::string key = "trojan://pw@127.0.0.1:" + std::to_string(probe.Port()) + "?security=tls#n";
    probe.Close();
    return DiagnoseNode(key, Settings{}, PingContext{}, {}, options);
  }

  // The result refers into the report, so callers keep the report in a local variable while they
  // use the stage.
  static const DoctorStage& Stage(const DoctorReport& report, const std::string& name) {
    for (const DoctorStage& s : report.stages) {
      if (s.name == name) return s;
    }
    // A missing stage is recorded as a failure without ending the test; the static empty stage
    // gives the returned reference something that outlives the call.
    static const DoctorStage none;
    ADD_FAILURE() << "no stage " << name;
    return none;
  }

  test::TempDir dir_;
  test::LoopbackHttpServer right_, off_, doh_;
};

TEST_F(DeviceSteps, AClockFiveMinutesOffIsTheVerdictsFirstProblem) {
  right_.Route("/", test::ScriptedResponse{200, "", {{"Date", FormatHttpDate(Now())}}});
  // A server 300 s behind makes the device look 300 s ahead, which the stage's fact gives in
  // seconds and the verdict as 5 minutes.
  off_.Route("/", test::ScriptedResponse{200, "", {{"Date", FormatHttpDate(Now() - 300)}}});
  struct Case {
    const char* what;
    std::string a, b;
    StageOutcome outcome;
  } cases[] = {
      {"both 5 minutes behind the device", off_.Url("/"), off_.Url("/"), StageOutcome::kFailed},
      {"one server right: the device is not blamed", off_.Url("/"), right_.Url("/"), StageOutcome::kOk},
      {"no server answers", "http://127.0.0.1:9/", "http://127.0.0.1:9/", StageOutcome::kSkipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Point(c.a, c.b);
    const DoctorReport report = Run("192.0.2.1");
    // Stops the test here if stages are missing, before the indexing below could run past the end.
    ASSERT_GE(report.stages.size(), 4u);
    EXPECT_EQ(report.stages[0].name, "key");
    EXPECT_EQ(report.stages[1].name, "clock");
    EXPECT_EQ(report.stages[1].outcome, c.outcome) << report.stages[1].fact.En();
    EXPECT_EQ(report.verdict, DoctorVerdict::kPortClosed);  // the node's verdict stays the kind
    const bool off = c.outcome == StageOutcome::kFailed;
    EXPECT_EQ(report.device_problems, off ? std::vector<Message>{Message(TextId::DeviceClockOff, 5)} : std::vector<Message>{});
    if (off) {
      EXPECT_NE(report.stages[1].fact.En().find("the system clock is 300 s ahead"), std::string::npos)
          << report.stages[1].fact.En();
      EXPECT_NE(VerdictText(report, "en").find("The system clock is 5 minutes off"), std::string::npos);
    }
  }
}

TEST_F(DeviceSteps, ASystemResolverAnsweringANonPublicAddressIsTampering) {
  // Both clock servers are right in this test, so any device problem reported comes from a later
  // step.
  right_.Route("/", test::ScriptedResponse{200, "", {{"Date", FormatHttpDate(Now())}}});
  doh_.Route("/dns-query", test::ScriptedResponse{200, "", {{"Content-Type", "application/dns-json"}},
                                                  R"({"Status":0,"Answer":[{"type":1,"data":"192.0.2.1"}]})"});
  Point(right_.Url("/"), right_.Url("/"));
  struct Case {
    const char* answer;
    bool tampered;
    const char* fact_part;
  } cases[] = {
      {"0.0.0.0", true, "system resolver: www.public.example → 0.0.0.0; over HTTPS: 192.0.2.1, the answers differ"},
      {"10.10.34.35", true, "→ 10.10.34.35"},
      {"192.0.2.1", false, "system resolver: www.public.example → 192.0.2.1; over HTTPS: 192.0.2.1"},
      {"198.51.100.9", false, "the answers differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const DoctorReport report = Run(c.answer);
    const DoctorStage& dns = Stage(report, "dns");
    EXPECT_EQ(dns.outcome, c.tampered ? StageOutcome::kFailed : StageOutcome::kOk);
    EXPECT_NE(dns.fact.En().find(c.fact_part), std::string::npos) << dns.fact.En();
    EXPECT_EQ(report.device_problems,
              c.tampered ? std::vector<Message>{Message(TextId::DeviceDnsTamperedNote, "www.public.example", c.answer)}
                         : std::vector<Message>{});
  }
  // Shows that the probe name from the endpoints file reached the HTTPS resolver, with the A type
  // asked for.
  const std::string query = doh_.Requests().back().target;
  EXPECT_EQ(query, "/dns-query?name=www.public.example&type=A");
}

TEST_F(DeviceSteps, SomeoneElsesProxyAnotherVpnAndAPacScriptAreEachAProblem) {
  // Neither clock address is expected to answer, so the clock step is skipped and leaves the
  // problem list to the system facts.
  Point("http://127.0.0.1:9/", "http://127.0.0.1:9/");
  SystemFacts clean;
  clean.our_proxy = true;
  const DoctorReport ok = Run("192.0.2.1", clean);
  EXPECT_EQ(Stage(ok, "system").outcome, StageOutcome::kOk);
  EXPECT_EQ(Stage(ok, "system").fact.En(), "system proxy: this client's; no PAC script; no other VPN");

  SystemFacts busy;
  busy.foreign_proxy = Message("GNOME");
  busy.pac = true;
  busy.pac_url = "http://wpad.corp/wpad.dat";
  busy.other_vpn = "WireGuard.exe";
  busy.tun_mode = true;
  // tun0 is up, but the default route has index 1, eth0. In TUN mode that alone is a problem, the
  // last of the four expected below.
  busy.routes = platform::RouteFacts{true, {{"eth0", 1, false, true}, {"tun0", 5, true, true}}, 1};
  const DoctorReport report = Run("192.0.2.1", busy);
  const DoctorStage& system = Stage(report, "system");
  EXPECT_EQ(system.outcome, StageOutcome::kFailed);
  EXPECT_EQ(system.fact.En(),
            "system proxy: another program's (GNOME); PAC script set: http://wpad.corp/wpad.dat; another VPN runs: "
            "WireGuard.exe; TUN interface tun0 up, default route through eth0");
  // The vector comparison fixes the order as well as the content: proxy, PAC, VPN, TUN, the same
  // order as in the stage's fact.
  EXPECT_EQ(report.device_problems,
            (std::vector<Message>{Message(TextId::DeviceForeignProxyNote, Message("GNOME")), Message(TextId::DevicePacNote),
                                  Message(TextId::DeviceOtherVpnNote, "WireGuard.exe"), Message(TextId::DeviceTunNote)}));
}

}  // namespace
}  // namespace velmora
