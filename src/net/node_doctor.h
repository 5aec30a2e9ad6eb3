// The node doctor: runs a key through every step a connection takes (reading the key, name
// resolution, TCP, the TLS ClientHello, the core's configuration test, a request through a
// temporary core) and names the first step that fails, so "the node is dead" becomes "the port is
// closed", "the handshake is cut on the way" or "the server does not accept this key".
// DiagnoseNode runs on the caller's thread (a task of the caller's task group), honours the stop
// token between and inside its steps, ends within its overall bound (10 s) whatever the network,
// the resolver or the core do, and never puts a credential into a fact or a verdict.
#pragma once
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"
#include "keys/settings.h"
#include "net/background_lookups.h"
#include "net/device_checks.h"
#include "net/ping.h"
#include "platform/tcp_socket.h"

namespace velmora {

enum class StageOutcome { kOk, kFailed, kSkipped };

// One finished step: "key", then (with device checks) "clock", "system", "dns", then "resolve",
// "tcp", "tls", "core", "tunnel".
struct DoctorStage {
  std::string name;
  StageOutcome outcome = StageOutcome::kSkipped;
  int ms = 0;
  Message fact;  // what was seen: addresses, the TLS answer, the core's explained error
};

enum class DoctorVerdict {
  kWorks,
  kBadKey,
  kHostNotFound,
  kPortClosed,
  kNoAnswer,
  kSniFiltered,
  kTlsProblem,
  kNotTls,  // something answered the ClientHello, but not with TLS
  kCoreRefuses,
  kKeyNotAccepted,
  kNoCore,  // the core is not installed: the last two steps cannot run
  kCancelled,
  kServerAnswers,  // a network-only run passed every step it takes: only the core can say more
};

// What was wrong with the server's certificate (the TLS problem verdict names it).
enum class CertificateProblem { kNone, kExpired, kUntrusted, kNameMismatch };

struct DoctorReport {
  std::vector<DoctorStage> stages;
  DoctorVerdict verdict = DoctorVerdict::kCancelled;
  int latency_ms = -1;           // through the tunnel, when it works
  bool fragment_off = false;     // the fragmentation switch is off (named in the SNI verdict)
  bool cancelled = false;
  bool out_of_time = false;      // the overall bound ended a step early
  CertificateProblem certificate_problem = CertificateProblem::kNone;
  std::string certificate_not_after;  // "YYYY-MM-DD", when the TLS step saw a certificate
  std::string core_line;         // the probe core's own line on a failed tunnel, credentials removed
  // What the device steps found wrong with the device itself (the clock, someone else's proxy or
  // VPN, the TUN route, tampered DNS), each a sentence with what to do; added to the verdict.
  std::vector<Message> device_problems;
};

using DoctorResolver = NameResolver;

struct DoctorOptions {
  DoctorResolver resolve;  // platform::ResolveAll when empty; tests give one that never leaves the machine
  BackgroundLookups* lookups = nullptr;  // runs the lookup; DefaultLookups() when empty
  int total_timeout_ms = 10000;   // the whole run
  int connect_timeout_ms = 3000;  // per address
  int tls_timeout_ms = 3000;      // per ClientHello
  int max_addresses = 3;          // resolved addresses tried before TCP gives up
  // Certificates (PEM) the TLS step trusts instead of the system's store. The client never sets
  // this; tests give their own CA.
  std::string trust_anchors_pem;
  std::function<void(const DoctorStage&)> on_stage;  // told as each step ends
  // Only the steps on the network (key, lookup, TCP, and of TLS the ClientHello's answer, without
  // the full handshake): no core is started and no file written. A run that passes them all ends
  // with kServerAnswers.
  bool network_only = false;
  // The device's steps after the key: "clock" (the Date of the endpoints' two clock servers, a
  // skew over 90 s is a problem), "system" (the facts system_facts gives; skipped without it) and
  // "dns" (the system resolver's answer for the endpoints' public name, judged and held against
  // a DNS-over-HTTPS answer, through tunnel_proxy when set). They have a bound of their own
  // (kDeviceBoundMs) on top of the run's.
  bool device_checks = false;
  std::function<SystemFacts()> system_facts;  // called on the run's thread
  DoctorResolver system_resolve;  // the DNS step's resolver; empty: resolve, else the system's
  std::string tunnel_proxy;       // "127.0.0.1:PORT" of the running tunnel's HTTP inbound, or empty
};

// The device steps' share of a run, on top of total_timeout_ms.
inline constexpr int kDeviceBoundMs = 4000;
// A clock further off than this makes time-checked protocols fail.
inline constexpr int kClockSkewLimitSeconds = 90;

DoctorReport DiagnoseNode(const std::string& key, const Settings& settings, const PingContext& context,
                          std::stop_token stop = {}, const DoctorOptions& options = {});

// The verdict as one short sentence with what the report adds to it (the certificate's fault, the
// core's own line, the fragmentation hint).
Message VerdictMessage(const DoctorReport& report);
// The same, rendered: "ru" or "en" (anything else reads as "ru").
std::string VerdictText(const DoctorReport& report, std::string_view lang);

// What the user can do about the verdict, as the end of a sentence ("update the subscription
// ..."); empty for kCancelled.
Message AdviceMessage(const DoctorReport& report);

// A few words for a failed node's badge: "port closed", "name not found", ... Empty for kWorks
// and kCancelled.
Message ShortVerdictMessage(const DoctorReport& report);

// The verdict's fixed name for scripts: "works", "bad_key", "host_not_found", "port_closed",
// "no_answer", "sni_filtered", "tls_problem", "not_tls", "core_refuses", "key_not_accepted", "no_core",
// "cancelled", "answers".
const char* VerdictName(DoctorVerdict verdict);

// "ok", "failed", "skipped".
const char* StageOutcomeName(StageOutcome outcome);

}  // namespace velmora
