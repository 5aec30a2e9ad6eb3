// The node doctor's socket steps against far ends made for each outcome on loopback: a name that
// does not resolve (a test resolver, nothing leaves the machine), a closed port, a listener that
// never speaks, a TLS listener that resets on one server name (the filter simulation) and one
// that answers with an alert; real TLS servers with a trusted, an expired and a self-signed
// certificate; the verdict table; cancelling mid-step.
#include "net/node_doctor.h"
#include "net/tls_hello.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <set>
#include <thread>

#include "support/certificate_far_end.h"
#include "support/tls_far_end.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

using test::FarBehaviour;
using test::kBlockedName;
using test::ServerHello13;
using test::TlsFarEnd;

std::string TrojanKey(const std::string& host, int port, const std::string& sni) {
  return "trojan://secret-pass@" + host + ":" + std::to_string(port) + "?security=tls&sni=" + sni + "#doctor";
}

int FreePort() {
  platform::TcpListener probe;
  probe.Listen(0);
  return probe.Port();  // closed again on return: nobody listens there
}

std::vector<std::string> StageLine(const DoctorReport& report) {
  std::vector<std::string> line;
  for (const DoctorStage& s : report.stages) line.push_back(s.name + ":" + StageOutcomeName(s.outcome));
  return line;
}

void ExpectNoCredential(const DoctorReport& report, const std::string& secret) {
  for (const DoctorStage& s : report.stages) EXPECT_EQ(s.fact.En().find(secret), std::string::npos) << s.name << ": " << s.fact.En();
  for (const char* lang : {"ru", "en"}) EXPECT_EQ(VerdictText(report, lang).find(secret), std::string::npos);
}

TEST(NodeDoctor, VerdictTableHasPlainTextInBothLanguages) {
  const DoctorVerdict all[] = {DoctorVerdict::kWorks,       DoctorVerdict::kBadKey,      DoctorVerdict::kHostNotFound,
                               DoctorVerdict::kPortClosed,  DoctorVerdict::kNoAnswer,    DoctorVerdict::kSniFiltered,
                               DoctorVerdict::kTlsProblem,  DoctorVerdict::kNotTls,      DoctorVerdict::kCoreRefuses,
                               DoctorVerdict::kKeyNotAccepted, DoctorVerdict::kNoCore,   DoctorVerdict::kCancelled};
  std::set<std::string> seen;
  std::set<std::string> names;
  for (DoctorVerdict v : all) {
    DoctorReport report;
    report.verdict = v;
    report.latency_ms = 137;
    const std::string ru = VerdictText(report, "ru");
    const std::string en = VerdictText(report, "en");
    EXPECT_FALSE(ru.empty());
    EXPECT_FALSE(en.empty());
    EXPECT_NE(ru, en);
    EXPECT_TRUE(seen.insert(ru).second) << ru;
    EXPECT_TRUE(seen.insert(en).second) << en;
    EXPECT_EQ(ru.find("%d"), std::string::npos);
    EXPECT_TRUE(names.insert(VerdictName(v)).second) << VerdictName(v);
  }
  DoctorReport works;
  works.verdict = DoctorVerdict::kWorks;
  works.latency_ms = 137;
  EXPECT_NE(VerdictText(works, "en").find("137 ms"), std::string::npos);
  EXPECT_NE(VerdictText(works, "ru").find("137 мс"), std::string::npos);
  // The SNI verdict points at fragmentation only while it is off.
  DoctorReport sni;
  sni.verdict = DoctorVerdict::kSniFiltered;
  sni.fragment_off = true;
  EXPECT_NE(VerdictText(sni, "en").find("fragmentation"), std::string::npos);
  sni.fragment_off = false;
  EXPECT_EQ(VerdictText(sni, "en").find("fragmentation"), std::string::npos);
}

TEST(NodeDoctor, BadKeyStopsAtTheKeyWithTheRefusal) {
  DoctorReport report = DiagnoseNode("vless://not a key", Settings{}, PingContext{});
  EXPECT_EQ(report.verdict, DoctorVerdict::kBadKey);
  ASSERT_EQ(StageLine(report), std::vector<std::string>{"key:failed"});
  EXPECT_FALSE(report.stages[0].fact.empty());
}

TEST(NodeDoctor, NameResolutionFailuresAreToldApart) {
  struct Case {
    platform::ResolveOutcome outcome;
    std::string fact_part;
  } cases[] = {{platform::ResolveOutcome::kNotFound, "NXDOMAIN"},
               {platform::ResolveOutcome::kNoAddress, "no address"},
               {platform::ResolveOutcome::kTimeOut, "in time"}};
  Settings settings;
  settings.lang = "en";
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    DoctorOptions options;
    options.resolve = [&](const std::string& host, int, std::vector<platform::SocketAddress>&) {
      asked.push_back(host);
      return c.outcome;
    };
    DoctorReport report = DiagnoseNode(TrojanKey("nowhere.test", 443, "nowhere.test"), settings, PingContext{}, {}, options);
    EXPECT_EQ(report.verdict, DoctorVerdict::kHostNotFound);
    EXPECT_EQ(asked, std::vector<std::string>{"nowhere.test"});
    EXPECT_EQ(StageLine(report), (std::vector<std::string>{"key:ok", "resolve:failed"}));
    EXPECT_NE(report.stages[1].fact.En().find(c.fact_part), std::string::npos) << report.stages[1].fact.En();
    ExpectNoCredential(report, "secret-pass");
  }
}

// getaddrinfo cannot be cancelled: a lookup that never answers costs the run its bound and no
// more, and its thread is joined by the lookups' owner once it does end.
TEST(NodeDoctor, AResolverThatNeverAnswersEndsAtTheBound) {
  BackgroundLookups lookups;  // outlives the release below
  std::mutex mutex;
  std::condition_variable released_changed;
  bool released = false;
  DoctorOptions options;
  options.lookups = &lookups;
  options.total_timeout_ms = 2000;
  options.resolve = [&](const std::string&, int, std::vector<platform::SocketAddress>&) {
    std::unique_lock<std::mutex> lock(mutex);
    released_changed.wait(lock, [&] { return released; });
    return platform::ResolveOutcome::kNotFound;
  };
  Settings settings;
  settings.lang = "en";
  const Clock::time_point start = Clock::now();
  DoctorReport report = DiagnoseNode(TrojanKey("stuck.test", 443, "stuck.test"), settings, PingContext{}, {}, options);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(report.verdict, DoctorVerdict::kHostNotFound);
  EXPECT_TRUE(report.out_of_time);
  ASSERT_EQ(StageLine(report), (std::vector<std::string>{"key:ok", "resolve:failed"}));
  EXPECT_NE(report.stages[1].fact.En().find("did not answer in time"), std::string::npos) << report.stages[1].fact.En();
  EXPECT_NE(report.stages[1].fact.En().find("2 s ran out"), std::string::npos) << report.stages[1].fact.En();
  EXPECT_GE(took, 1900);
  EXPECT_LT(took, 4000);
  EXPECT_EQ(lookups.Pending(), 1u);  // still in the resolver
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  released_changed.notify_all();
  for (int i = 0; i < 500 && lookups.Pending() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(lookups.Pending(), 0u);
}

TEST(NodeDoctor, ResolvedAddressesAreTriedInTheOrderIpPreferAsks) {
  // The name resolves to an IPv6 address nobody listens on and a loopback IPv4 one that does.
  TlsFarEnd far(FarBehaviour::kResetOnBlockedName);
  for (const char* prefer : {"ipv4", "ipv6"}) {
    Settings settings;
    settings.lang = "en";
    settings.ip_prefer = prefer;
    DoctorOptions options;
    options.resolve = [&](const std::string&, int port, std::vector<platform::SocketAddress>& out) {
      std::vector<platform::SocketAddress> v6;
      platform::ResolveAll("::1", FreePort(), v6);
      platform::SocketAddress v4;
      platform::LoopbackAddress("127.0.0.1", port, v4);
      out = {v6.at(0), v4};
      return platform::ResolveOutcome::kFound;
    };
    DoctorReport report = DiagnoseNode(TrojanKey("far.test", far.Port(), "open.example"), settings, PingContext{}, {}, options);
    ASSERT_GE(report.stages.size(), 4u) << prefer;
    EXPECT_EQ(report.stages[1].fact.En().find(prefer == std::string("ipv4") ? "127.0.0.1" : "::1"), 0u) << report.stages[1].fact.En();
    EXPECT_EQ(report.stages[2].outcome, StageOutcome::kOk) << prefer;  // the second address answers
    // The far end answers the ClientHello but is no TLS server: only its first record counts here.
    EXPECT_NE(report.stages[3].fact.En().find("ServerHello, TLS 1.3"), std::string::npos) << report.stages[3].fact.En();
  }
}

TEST(NodeDoctor, ClosedPortIsToldFromSilenceAndTheStepsAfterAreNotRun) {
  Settings settings;
  settings.lang = "en";
  DoctorReport report = DiagnoseNode(TrojanKey("127.0.0.1", FreePort(), "x.example"), settings, PingContext{});
  EXPECT_EQ(report.verdict, DoctorVerdict::kPortClosed);
  EXPECT_EQ(StageLine(report), (std::vector<std::string>{"key:ok", "resolve:skipped", "tcp:failed"}));
  EXPECT_NE(report.stages[2].fact.En().find("refused"), std::string::npos) << report.stages[2].fact.En();
}

TEST(NodeDoctor, SilentListenerEndsAtTheTimeOutsWithinTheBound) {
  TlsFarEnd far(FarBehaviour::kSilent);
  Settings settings;
  settings.lang = "en";
  std::vector<std::string> told;
  DoctorOptions options;  // the real time-outs
  options.on_stage = [&](const DoctorStage& s) { told.push_back(s.name); };
  const Clock::time_point start = Clock::now();
  DoctorReport report = DiagnoseNode(TrojanKey("127.0.0.1", far.Port(), "quiet.example"), settings, PingContext{}, {}, options);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(report.verdict, DoctorVerdict::kNoAnswer);
  EXPECT_EQ(StageLine(report), (std::vector<std::string>{"key:ok", "resolve:skipped", "tcp:ok", "tls:failed"}));
  EXPECT_EQ(told, (std::vector<std::string>{"key", "resolve", "tcp", "tls"}));
  // Both ClientHellos (with and without the name) waited their whole time-out, and no longer.
  EXPECT_GE(report.stages[3].ms, 2 * options.tls_timeout_ms - 100);
  EXPECT_LT(took, 10000);
  EXPECT_EQ(far.Connections(), 3);  // the TCP check, the ClientHello, the one without a name
}

TEST(NodeDoctor, ResetOnTheServerNameNamesSniFiltering) {
  TlsFarEnd far(FarBehaviour::kResetOnBlockedName);
  Settings settings;
  settings.lang = "en";
  DoctorReport report = DiagnoseNode(TrojanKey("127.0.0.1", far.Port(), kBlockedName), settings, PingContext{});
  EXPECT_EQ(report.verdict, DoctorVerdict::kSniFiltered);
  ASSERT_EQ(report.stages.size(), 4u);
  // The attempt with the name was cut: a reset (Wine closes a zero-linger socket with a plain
  // end of stream instead, which reads as "closed").
  const std::string fact = report.stages[3].fact.En();
  EXPECT_TRUE(fact.rfind("SNI blocked.example: connection reset", 0) == 0 ||
              fact.rfind("SNI blocked.example: connection closed", 0) == 0)
      << fact;
  EXPECT_NE(report.stages[3].fact.En().find("without SNI: ServerHello"), std::string::npos) << report.stages[3].fact.En();
  EXPECT_NE(VerdictText(report, "en").find("fragmentation"), std::string::npos);
  ExpectNoCredential(report, "secret-pass");
}

TEST(NodeDoctor, TlsAlertIsATlsProblem) {
  TlsFarEnd far(FarBehaviour::kAlert);
  Settings settings;
  settings.lang = "en";
  DoctorReport report = DiagnoseNode(TrojanKey("127.0.0.1", far.Port(), "expired.example"), settings, PingContext{});
  EXPECT_EQ(report.verdict, DoctorVerdict::kTlsProblem);
  ASSERT_EQ(report.stages.size(), 4u);
  EXPECT_NE(report.stages[3].fact.En().find("alert 45"), std::string::npos) << report.stages[3].fact.En();
}

TEST(NodeDoctor, AnythingButAServerHelloFailsTheTlsStep) {
  for (FarBehaviour behaviour : {FarBehaviour::kZeros, FarBehaviour::kRandomBytes, FarBehaviour::kHttp}) {
    TlsFarEnd far(behaviour);
    Settings settings;
    settings.lang = "en";
    DoctorReport report = DiagnoseNode(TrojanKey("127.0.0.1", far.Port(), "a.example"), settings, PingContext{});
    EXPECT_EQ(report.verdict, DoctorVerdict::kNotTls) << static_cast<int>(behaviour);
    EXPECT_EQ(StageLine(report), (std::vector<std::string>{"key:ok", "resolve:skipped", "tcp:ok", "tls:failed"}));
    ASSERT_EQ(report.stages.size(), 4u);
    EXPECT_NE(report.stages[3].fact.En().find("not a TLS server: a wrong port, or something on the way answers"),
              std::string::npos)
        << report.stages[3].fact.En();
    EXPECT_EQ(VerdictText(report, "en").find("key"), std::string::npos) << VerdictText(report, "en");
  }
}

TEST(NodeDoctor, AMissingCoreIsItsOwnVerdict) {
  // A key without TLS whose port answers: everything up to the core's test passes.
  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen(0));
  Settings settings;
  settings.lang = "en";
  test::TempDir temp;
  for (const std::filesystem::path& core : {std::filesystem::path(), temp / "no-such-core"}) {
    PingContext context;
    context.core_path = core;
    context.probe_dir = temp / "probe";
    DoctorReport report =
        DiagnoseNode("trojan://pw@127.0.0.1:" + std::to_string(listener.Port()) + "?security=none#x", settings, context);
    EXPECT_EQ(report.verdict, DoctorVerdict::kNoCore) << core;
    EXPECT_EQ(StageLine(report), (std::vector<std::string>{"key:ok", "resolve:skipped", "tcp:ok", "tls:skipped", "core:failed"}));
    EXPECT_EQ(VerdictName(report.verdict), std::string("no_core"));
    EXPECT_NE(VerdictText(report, "en").find("not installed"), std::string::npos);
  }
}

// "YYYY-MM-DD" (UTC) of now plus days.
std::string UtcDate(int days) {
  const std::chrono::year_month_day day{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() + std::chrono::days(days))};
  char text[16];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

// A completed handshake reports the certificate; one that would not verify for the connection is
// a TLS problem naming why, unless the user's insecure-TLS switch is on. The trust comes only from
// the anchors given (the test CA), never from a certificate merely being presented.
TEST(NodeDoctor, TheCertificateIsReadAndVerified) {
  using test::FarCertificate;
  struct Case {
    const char* what;
    FarCertificate kind;
    const char* sni;
    bool give_test_ca;
    bool insecure;
    bool tls_ok;
    CertificateProblem problem;
    const char* fact_part;
  } cases[] = {
      {"trusted", FarCertificate::kTrusted, "localhost", true, false, true, CertificateProblem::kNone, ", verifies"},
      {"expired", FarCertificate::kExpired, "localhost", true, false, false, CertificateProblem::kExpired, "EXPIRED"},
      {"self-signed", FarCertificate::kSelfSigned, "localhost", true, false, false, CertificateProblem::kUntrusted,
       "not trusted"},
      {"test CA not given", FarCertificate::kTrusted, "localhost", false, false, false, CertificateProblem::kUntrusted,
       "not trusted"},
      {"another name", FarCertificate::kTrusted, "other.example", true, false, false, CertificateProblem::kNameMismatch,
       "not valid for other.example"},
      {"expired, insecure on", FarCertificate::kExpired, "localhost", true, true, true, CertificateProblem::kNone,
       "ignored: insecure TLS is on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string yesterday_before = UtcDate(-1);
    test::CertificateFarEnd far(c.kind, "localhost");
    if (!far.Ready()) GTEST_SKIP() << far.Problem();
    const std::string yesterday_after = UtcDate(-1);
    Settings settings;
    settings.lang = "en";
    settings.insecure = c.insecure;
    DoctorOptions options;
    if (c.give_test_ca) options.trust_anchors_pem = far.CaPem();
    DoctorReport report = DiagnoseNode(TrojanKey("127.0.0.1", far.Port(), c.sni), settings, PingContext{}, {}, options);
    ASSERT_GE(report.stages.size(), 4u);
    const DoctorStage& tls = report.stages[3];
    EXPECT_EQ(tls.outcome, c.tls_ok ? StageOutcome::kOk : StageOutcome::kFailed) << tls.fact.En();
    EXPECT_NE(tls.fact.En().find("ServerHello, TLS 1.3; TLS 1.3, CN localhost (localhost, 127.0.0.1), valid until "),
              std::string::npos)
        << tls.fact.En();
    EXPECT_NE(tls.fact.En().find(c.fact_part), std::string::npos) << tls.fact.En();
    EXPECT_EQ(report.certificate_problem, c.problem);
    if (c.tls_ok) {
      // On to the core's test, which has no core here: its own verdict, not the key's fault.
      EXPECT_EQ(report.verdict, DoctorVerdict::kNoCore);
    } else {
      EXPECT_EQ(report.verdict, DoctorVerdict::kTlsProblem);
    }
    if (c.problem == CertificateProblem::kExpired) {
      const std::string verdict = VerdictText(report, "en");
      EXPECT_TRUE(verdict.find("expired on " + yesterday_before) != std::string::npos ||
                  verdict.find("expired on " + yesterday_after) != std::string::npos)
          << verdict;
    }
    // The server finishes its side when the client's last flight arrives, a moment after the run.
    for (int i = 0; i < 200 && far.Handshakes() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(far.Handshakes(), 1);
    ExpectNoCredential(report, "secret-pass");
  }
}

TEST(NodeDoctor, StopMidHandshakeEndsTheRunPromptly) {
  TlsFarEnd far(FarBehaviour::kSilent);
  std::stop_source stop;
  DoctorReport report;
  const Clock::time_point start = Clock::now();
  {
    std::jthread worker([&] { report = DiagnoseNode(TrojanKey("127.0.0.1", far.Port(), "quiet.example"), Settings{}, PingContext{}, stop.get_token()); });
    while (far.Connections() < 2 && Clock::now() - start < std::chrono::seconds(5)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(report.verdict, DoctorVerdict::kCancelled);
  EXPECT_TRUE(report.cancelled);
  EXPECT_LT(took, 3000);  // well before the two 3 s ClientHello time-outs
}

TEST(ClientHello, CarriesTheNameOnlyWhenGivenAndReadsBackAsAnOffer) {
  unsigned char random[32] = {};
  const std::string with = BuildClientHello("example.org", {"h2", "http/1.1"}, random);
  const std::string without = BuildClientHello("", {"h2"}, random);
  ASSERT_GE(with.size(), 9u);
  EXPECT_EQ(with.substr(0, 3), std::string("\x16\x03\x01", 3));
  EXPECT_EQ(static_cast<size_t>((static_cast<unsigned char>(with[3]) << 8) | static_cast<unsigned char>(with[4])), with.size() - 5);
  EXPECT_EQ(with[5], 1);  // ClientHello
  EXPECT_NE(with.find("example.org"), std::string::npos);
  EXPECT_NE(with.find("http/1.1"), std::string::npos);
  EXPECT_EQ(without.find("example.org"), std::string::npos);
  EXPECT_EQ(ReadHelloAnswer(with).kind, HelloAnswer::kOther);  // not a server's answer
  EXPECT_EQ(ReadHelloAnswer(ServerHello13()).version, "TLS 1.3");
}

}  // namespace
}  // namespace velmora
