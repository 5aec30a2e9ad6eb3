// DiagnoseNode's steps with the watchdog that bounds them, and the verdicts.
#include "net/node_doctor.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/core_log_reason.h"
#include "core/core_process.h"
#include "core/local_ports.h"
#include "keys/config_builder.h"
#include "keys/key_secrets.h"
#include "keys/core_diagnostics.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"
#include "net/endpoints.h"
#include "net/device_checks.h"
#include "net/http_client.h"
#include "net/tls_hello.h"
#include "platform/file_io.h"
#include "platform/tls_check.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// Fractions are cut off, so a step shorter than a millisecond reports 0.
int MsSince(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// context must point to a std::stop_token, since the cast cannot check it. The callers pass the
// address of Run's token_, which outlives the call it is handed to.
bool StopRequested(void* context) { return static_cast<const std::stop_token*>(context)->stop_requested(); }

// Pieces put together into one line; each renders in the language it is shown in.
Message Joined(Message first, Message second) { return Message(TextId::Joined, std::move(first), std::move(second)); }
// Folds from the left until the two-argument overload ends the recursion: Joined(a, b, c, d)
// becomes Joined(Joined(Joined(a, b), c), d).
template <typename... Rest>
Message Joined(Message first, Message second, Message third, Rest&&... rest) {
  return Joined(Joined(std::move(first), std::move(second)), std::move(third), std::forward<Rest>(rest)...);
}

// A colon cannot occur in a host name, so one is enough to tell an IPv6 address; the rest of the
// text is not checked. The port is 0 because only the parse matters here.
bool IsIpLiteral(const std::string& host) {
  platform::SocketAddress unused;
  if (platform::LoopbackAddress(host, 0, unused)) return true;  // any dotted IPv4 text parses there
  return host.find(':') != std::string::npos;
}

// The TLS settings of the node's proxy outbound: whether it uses TLS/REALITY, the server name
// and the ALPN list.
struct TlsPlan {
  bool uses_tls = false;
  // Holds whatever the document says, even when that is neither tls nor reality; uses_tls is the
  // field that decides.
  std::string security;
  // Stays empty when the settings give no name and the node's address is an IP literal; the
  // ClientHello then goes out without a name and the certificate is checked against the address.
  std::string server_name;
  std::vector<std::string> alpn;
};

// A full configuration has its own list of outbounds, where the proxy one must be looked up; other
// keys carry theirs in node.outbound. Each level is tested for its type before it is read, so a
// missing or mistyped member leaves the plan as filled so far instead of throwing.
TlsPlan PlanTls(const ParsedNode& node) {
  TlsPlan plan;
  const Json* outbound = node.is_full_config ? FindProxyOutbound(node.full_config) : &node.outbound;
  if (!outbound || !outbound->is_object()) return plan;
  auto stream = outbound->find("streamSettings");
  if (stream == outbound->end() || !stream->is_object()) return plan;
  plan.security = JsonText(*stream, "security");
  if (plan.security != "tls" && plan.security != "reality") return plan;
  plan.uses_tls = true;
  auto settings = stream->find(plan.security == "tls" ? "tlsSettings" : "realitySettings");
  if (settings != stream->end() && settings->is_object()) {
    plan.server_name = JsonText(*settings, "serverName");
    auto alpn = settings->find("alpn");
    if (alpn != settings->end() && alpn->is_array()) {
      for (const Json& a : *alpn) {
        if (a.is_string()) plan.alpn.push_back(a.get<std::string>());
      }
    }
  }
  // SNI carries host names and not IP addresses, so an address is never put in as the fallback.
  if (plan.server_name.empty() && !IsIpLiteral(node.address)) plan.server_name = node.address;
  return plan;
}

// Words one exchange for the stage line, both for the normal ClientHello and for the one sent
// without a server name. Being answered is not yet a success: bytes that do not parse as a
// ServerHello are described as coming from something that is not a TLS server.
Message DescribeHello(const HelloExchange& r) {
  switch (r.kind) {
    case HelloExchange::kAnswered:
      if (r.answer.kind == HelloAnswer::kServerHello) return Message("ServerHello, " + r.answer.version);
      return Message(TextId::DoctorNotTlsServer);
    case HelloExchange::kAlert:
      return Message(TextId::DoctorTlsAlert, r.answer.alert);
    case HelloExchange::kReset:
      return Message(TextId::DoctorResetAfterHello);
    case HelloExchange::kClosed:
      return Message(TextId::DoctorClosedAfterHello);
    case HelloExchange::kSilent:
      return Message(TextId::DoctorTimedOut);
    case HelloExchange::kNoConnect:
      break;
  }
  return Message(TextId::DoctorNoReconnect);
}

// One diagnosis, from the key to the verdict. Diagnose runs the stages in order, each adds its
// line through Report, and the first one to return a verdict ends the run. A second thread turns
// the overall deadline into a stop on token_, which the waits of the stages watch. settings,
// context and options are held by reference and must outlive the object. Diagnose works once per
// object, because Finish moves the report out.
class Run {
 public:
  // The time for the device checks is added to the total only when they run. Members are
  // initialised in the order of their declaration, so token_ and link_ find inner_ ready and the
  // thread starts when all that Watch reads exists. If stop is already requested, link_ fires
  // while it is being built and the run starts out stopped.
  Run(const Settings& settings, const PingContext& context, std::stop_token stop, const DoctorOptions& options)
      : settings_(settings),
        context_(context),
        stop_(std::move(stop)),
        options_(options),
        deadline_(Clock::now() +
                  std::chrono::milliseconds(options.total_timeout_ms + (options.device_checks ? kDeviceBoundMs : 0))),
        token_(inner_.get_token()),
        link_(stop_, RequestStop{&inner_}),
        watchdog_([this] { Watch(); }) {
    // Noted up front because VerdictMessage sees only the report, not the settings, and suggests
    // fragmenting when it was off.
    report_.fragment_off = !settings.fragment;
  }

  ~Run() {
    {
      // Setting the flag under the mutex means the watchdog cannot test it, find it false and then
      // miss the notification. Without that wake-up a run that ended early would wait here until
      // its deadline.
      std::lock_guard<std::mutex> lock(watch_mutex_);
      finished_ = true;
    }
    watch_changed_.notify_all();
    watchdog_.join();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Each stage builds on the one before: resolving gives the addresses, the TCP stage picks the
  // one that answered, and the TLS stage talks to that one. An empty optional means go on. The
  // checks for a cancel in between only save starting another stage, as Finish puts kCancelled in
  // place of any verdict once the caller has stopped the run.
  DoctorReport Diagnose(const std::string& key) {
    std::optional<ParsedNode> node = KeyStage(key);
    if (!node) return Finish(DoctorVerdict::kBadKey);
    // These three never end the run with a verdict: what they find goes into device_problems, and
    // VerdictMessage appends it to whatever the later stages conclude.
    if (options_.device_checks) {
      ClockStage();
      SystemStage();
      DnsStage();
      if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    }
    std::vector<platform::SocketAddress> addresses;
    // A cancel during the lookup also returns false; Finish then reports kCancelled and not
    // kHostNotFound.
    if (!ResolveStage(*node, addresses)) return Finish(DoctorVerdict::kHostNotFound);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    platform::SocketAddress reached;
    std::optional<DoctorVerdict> tcp = TcpStage(*node, addresses, reached);
    if (tcp) return Finish(*tcp);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    std::optional<DoctorVerdict> tls = TlsStage(*node, reached);
    if (tls) return Finish(*tls);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    // Stops before the stages that need a core on disk, so a network-only run works without one.
    if (options_.network_only) return Finish(DoctorVerdict::kServerAnswers);
    std::optional<DoctorVerdict> core = CoreStage(*node);
    if (core) return Finish(*core);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    return Finish(TunnelStage(*node));
  }

 private:
  // A named type and not a lambda, so that the member link_ can spell out its std::stop_callback
  // type.
  struct RequestStop {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };

  // Ends every running step at the overall deadline: the steps all watch token_.
  void Watch() {
    std::unique_lock<std::mutex> lock(watch_mutex_);
    // wait_until returns the predicate's value, so false means the deadline came with the run
    // still going; a spurious wake-up just waits on.
    if (!watch_changed_.wait_until(lock, deadline_, [this] { return finished_; })) {
      // The flag goes first, so that a step woken by the stop already finds it set when it reports
      // its failure.
      out_of_time_ = true;
      inner_.request_stop();
    }
  }

  // Asks the caller's token on purpose: token_ is also stopped at the deadline, and a run out of
  // time would then pass for a cancelled one.
  bool Cancelled() const { return stop_.stop_requested(); }
  // Past the deadline counts as out of time even before the watcher has woken: a step whose own
  // wait was cut to the time left ends at the same instant as the whole run.
  bool OutOfTime() const { return (out_of_time_.load() || Clock::now() >= deadline_) && !Cancelled(); }

  // A step's own bound, cut to what is left of the whole run.
  int Left(int step_ms) const {
    // With 1200 ms left, a step of 2000 ms gets 1200 and one of 500 ms keeps its 500; past the
    // deadline the result is 0, never negative.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(step_ms, left)));
  }

  // The listener is called at once on the thread that runs the diagnosis, before the stage is
  // stored, so it can show progress but also holds up the run while it works. A skipped stage
  // carries 0 ms whatever it took.
  void Report(std::string name, StageOutcome outcome, Clock::time_point start, Message fact) {
    // A step that fails once the time is up may have failed only for that reason, so its line says
    // so. The limit is shown in whole seconds: 20000 ms reads 20.
    if (outcome == StageOutcome::kFailed && OutOfTime()) {
      fact = Joined(fact, " ", Message(TextId::DoctorStepOutOfTime, options_.total_timeout_ms / 1000));
    }
    DoctorStage stage{std::move(name), outcome, outcome == StageOutcome::kSkipped ? 0 : MsSince(start), std::move(fact)};
    if (options_.on_stage) options_.on_stage(stage);
    report_.stages.push_back(std::move(stage));
  }

  // A cancel outranks any verdict, while running out of time keeps the verdict and only sets a
  // flag that VerdictMessage words. report_ is moved from here, so nothing may be reported
  // afterwards.
  DoctorReport Finish(DoctorVerdict verdict) {
    report_.cancelled = Cancelled();
    report_.out_of_time = OutOfTime();
    report_.verdict = report_.cancelled ? DoctorVerdict::kCancelled : verdict;
    return std::move(report_);
  }

  std::optional<ParsedNode> KeyStage(const std::string& key) {
    const Clock::time_point start = Clock::now();
    Message error;
    std::optional<ParsedNode> node = ParseKey(key, error);
    // A key can parse and still name no server. Dropping the node here turns that into a bad key
    // and keeps an empty host away from the resolver.
    if (node && node->address.empty()) {
      node.reset();
      error = Message(TextId::DoctorNoServer);
    }
    if (!node) {
      Report("key", StageOutcome::kFailed, start, error);
      return node;
    }
    Report("key", StageOutcome::kOk, start, node->protocol + " " + HostPort(*node));
    return node;
  }

  // The Date of both clock servers, fetched directly at once; the smaller skew counts, so one
  // server with a wrong clock does not blame the device.
  void ClockStage() {
    const Clock::time_point start = Clock::now();
    const Endpoints endpoints = CurrentEndpoints();
    struct Answer {
      std::string host;
      std::optional<long long> skew;  // seconds the system clock is ahead
    };
    std::array<Answer, 2> answers;
    {
      // Leaving this block joins the threads, so answers is complete before it is read below. Each
      // thread writes only its own element, which is why no lock is needed.
      std::vector<std::jthread> fetches;
      for (size_t i = 0; i < answers.size(); ++i) {
        // Set before the thread starts, so that a server that gives no answer can still be named
        // in the line.
        answers[i].host = UrlHost(endpoints.clock_urls[i]);
        fetches.emplace_back([this, &answers, &endpoints, i] {
          HttpRequest request;
          request.url = endpoints.clock_urls[i];
          // The Date header is all that is needed.
          request.read_body = false;
          // Left can be 0 close to the deadline; the request is given at least 1 ms.
          request.timeout_ms = static_cast<uint32_t>(std::max(1, Left(kClockTimeoutMs)));
          request.stop = token_;
          const HttpResponse response = HttpGet(request);
          const auto date = response.headers.find("date");
          // The status is not looked at, because the Date of an error reply serves just as well.
          if (!response.ok || date == response.headers.end()) return;
          if (const std::optional<long long> server = ParseHttpDate(date->second)) {
            const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch()).count();
            // Positive when the device is ahead: 1000 here against 940 from the server gives 60.
            // The time is read after the reply, so the way back counts as part of the skew.
            answers[i].skew = now - *server;
          }
        });
      }
    }
    Message fact;
    std::optional<long long> skew;
    for (const Answer& a : answers) {
      Message line(TextId::DeviceClockNoAnswer, a.host);
      if (a.skew) {
        line = *a.skew == 0 ? Message(TextId::DeviceClockRight, a.host)
                            : Message(*a.skew > 0 ? TextId::DeviceClockAhead : TextId::DeviceClockBehind, a.host,
                                      std::llabs(*a.skew));
        // Compared without the sign: skews of 200 and -3 keep -3.
        if (!skew || std::llabs(*a.skew) < std::llabs(*skew)) skew = a.skew;
      }
      fact = fact.empty() ? line : Joined(fact, "; ", line);
    }
    // Silence from both servers says nothing about the device's clock, so the stage is skipped and
    // not failed.
    if (!skew) {
      Report("clock", StageOutcome::kSkipped, start, fact);
      return;
    }
    if (std::llabs(*skew) > kClockSkewLimitSeconds) {
      // Adding 30 rounds to the nearest minute: 150 s gives 180 / 60 = 3, and 149 s gives 179 /
      // 60, cut to 2.
      report_.device_problems.push_back(Message(TextId::DeviceClockOff, (std::llabs(*skew) + 30) / 60));
      Report("clock", StageOutcome::kFailed, start, fact);
      return;
    }
    Report("clock", StageOutcome::kOk, start, fact);
  }

  void SystemStage() {
    const Clock::time_point start = Clock::now();
    // The facts come from a function the caller supplies; without it there is nothing to judge.
    if (!options_.system_facts) {
      Report("system", StageOutcome::kSkipped, start, Message(TextId::DeviceNotChecked));
      return;
    }
    const SystemFacts f = options_.system_facts();
    // The clock stage may already have added a problem. Only growth beyond this count makes the
    // system stage fail.
    const size_t problems = report_.device_problems.size();
    Message fact(TextId::DeviceNoProxy);
    // A foreign proxy takes precedence over our own in the line, and it alone counts as a problem;
    // our own is just mentioned.
    if (!f.foreign_proxy.empty()) {
      fact = Message(TextId::DeviceForeignProxy, f.foreign_proxy);
      report_.device_problems.push_back(Message(TextId::DeviceForeignProxyNote, f.foreign_proxy));
    } else if (f.our_proxy) {
      fact = Message(TextId::DeviceOurProxy);
    }
    Message pac(TextId::DeviceNoPac);
    // A PAC script is a problem with or without a known URL; the URL only changes the wording.
    if (f.pac) {
      pac = f.pac_url.empty() ? Message(TextId::DevicePacSet) : Message(TextId::DevicePacAt, f.pac_url);
      report_.device_problems.push_back(Message(TextId::DevicePacNote));
    }
    // The closing separator leaves the line open for the VPN part, which both branches below add.
    fact = Joined(fact, "; ", pac, "; ");
    if (!f.other_vpn.empty()) {
      fact = Joined(fact, Message(TextId::DeviceOtherVpn, f.other_vpn));
      report_.device_problems.push_back(Message(TextId::DeviceOtherVpnNote, f.other_vpn));
    } else {
      fact = Joined(fact, Message(TextId::DeviceNoOtherVpn));
    }
    bool tun_problem = false;
    // Text and problem are separate results: an empty text adds nothing to the line, and the note
    // depends on the flag alone.
    const Message tun = TunFact(f, tun_problem);
    if (!tun.empty()) fact = Joined(fact, "; ", tun);
    if (tun_problem) report_.device_problems.push_back(Message(TextId::DeviceTunNote));
    Report("system", report_.device_problems.size() > problems ? StageOutcome::kFailed : StageOutcome::kOk, start, fact);
  }

  // The system resolver's answer for a public name: an address no public name has means someone
  // answers in the name's place. A DNS-over-HTTPS answer (through the tunnel when one runs) is
  // shown beside it; CDNs answer differently by place, so a difference alone is no fault.
  void DnsStage() {
    const Clock::time_point start = Clock::now();
    const Endpoints endpoints = CurrentEndpoints();
    const std::string& name = endpoints.dns_probe_name;
    // A resolver given for this check comes first, then the one shared with the node lookup, and
    // last the platform's own.
    const DoctorResolver resolve = options_.system_resolve ? options_.system_resolve
                                   : options_.resolve      ? options_.resolve
                                                           : DoctorResolver(platform::ResolveAll);
    BackgroundLookups& lookups = options_.lookups ? *options_.lookups : DefaultLookups();
    std::vector<platform::SocketAddress> found;
    // The lookup ends at its own bound or at the run's deadline, whichever is earlier, and token_
    // can end it before that.
    const platform::ResolveOutcome r =
        lookups.Resolve(resolve, name, 443, found, token_, std::min(deadline_, Clock::now() + std::chrono::milliseconds(kDnsTimeoutMs)));
    if (r != platform::ResolveOutcome::kFound || found.empty()) {
      Report("dns", StageOutcome::kFailed, start, Message(TextId::DeviceDnsSystemFailed, name));
      return;
    }
    std::vector<std::string> system;
    std::string shown, bad;
    for (const platform::SocketAddress& a : found) {
      const std::string text = platform::AddressText(a);
      // An address that comes back more than once is listed once.
      if (std::find(system.begin(), system.end(), text) != system.end()) continue;
      system.push_back(text);
      shown += (shown.empty() ? "" : ", ") + text;
      // One address that cannot be public is enough to fail the stage; the first is kept for the
      // note while the loop goes on, so that the line still shows them all.
      if (IsNonPublicAddress(text) && bad.empty()) bad = text;
    }
    Message fact(TextId::DeviceDnsSystem, name, shown);
    HttpRequest request;
    // Asks for A records only, so any IPv6 address in the system's answer has no counterpart to
    // match in the second list.
    request.url = endpoints.dns_check_url + "?name=" + name + "&type=A";
    request.headers = {{"Accept", "application/dns-json"}};
    request.timeout_ms = static_cast<uint32_t>(std::max(1, Left(kDnsTimeoutMs)));
    // Empty when no tunnel runs, which makes this a direct request.
    request.proxy = options_.tunnel_proxy;
    request.stop = token_;
    const HttpResponse response = HttpGet(request);
    // A failed request or a status other than 200 counts as no second answer. That is mentioned in
    // the line and does not fail the stage.
    const std::vector<std::string> second =
        response.ok && response.status == 200 ? DnsJsonAddresses(response.body) : std::vector<std::string>{};
    if (second.empty()) {
      fact = Joined(fact, "; ", Message(TextId::DeviceDnsNoSecond));
    } else {
      std::string list;
      bool shared = false;
      for (const std::string& a : second) {
        list += (list.empty() ? "" : ", ") + a;
        // One address in common is enough: A, B against B, C does not count as different.
        shared = shared || std::find(system.begin(), system.end(), a) != system.end();
      }
      fact = Joined(fact, "; ",
                    Message(options_.tunnel_proxy.empty() ? TextId::DeviceDnsHttps : TextId::DeviceDnsTunnel, list));
      if (!shared) fact = Joined(fact, ", ", Message(TextId::DeviceDnsDiffer));
    }
    // Judged only now, so that the failed line also carries the second answer to compare with.
    if (!bad.empty()) {
      report_.device_problems.push_back(Message(TextId::DeviceDnsTamperedNote, name, bad));
      Report("dns", StageOutcome::kFailed, start, fact);
      return;
    }
    Report("dns", StageOutcome::kOk, start, fact);
  }

  static constexpr int kClockTimeoutMs = 2000;
  // Used for the system lookup and again for the DNS-over-HTTPS request, so the stage can spend it
  // more than once.
  static constexpr int kDnsTimeoutMs = 1500;

  // The brackets keep the colons of an IPv6 address apart from the port: ::1 with port 443 gives
  // [::1]:443.
  static std::string HostPort(const ParsedNode& node) {
    const bool v6 = node.address.find(':') != std::string::npos;
    return (v6 ? "[" + node.address + "]" : node.address) + ":" + std::to_string(node.port);
  }

  bool ResolveStage(const ParsedNode& node, std::vector<platform::SocketAddress>& addresses) {
    const Clock::time_point start = Clock::now();
    // There is no name to look up, so the text is only turned into a socket address with its port,
    // directly and without the lookup thread.
    if (IsIpLiteral(node.address)) {
      platform::ResolveOutcome r = platform::ResolveAll(node.address, node.port, addresses);
      Report("resolve", StageOutcome::kSkipped, start, Message(TextId::DoctorIpLiteral));
      return r == platform::ResolveOutcome::kFound;
    }
    // The lookup runs on the owner's thread: a resolver that never answers costs this run only
    // the time left, never more.
    const DoctorResolver resolve = options_.resolve ? options_.resolve : DoctorResolver(platform::ResolveAll);
    BackgroundLookups& lookups = options_.lookups ? *options_.lookups : DefaultLookups();
    platform::ResolveOutcome r = lookups.Resolve(resolve, node.address, node.port, addresses, token_, deadline_);
    // A cancelled lookup adds no stage line: its failure would say nothing about the name.
    if (Cancelled()) return false;
    // An empty list counts as a failure even when the outcome is kFound, because TcpStage takes
    // the first element without asking.
    if (r != platform::ResolveOutcome::kFound || addresses.empty()) {
      Message fact(TextId::DoctorNoSuchName);
      if (r == platform::ResolveOutcome::kTimeOut) {
        fact = Message(TextId::DoctorResolverSlow);
      } else if (r == platform::ResolveOutcome::kNoAddress) {
        fact = Message(TextId::DoctorNameNoAddress);
      }
      Report("resolve", StageOutcome::kFailed, start, Joined(node.address + ": ", fact));
      return false;
    }
    // ip_prefer decides which family is tried first; "ipv4"/"ipv6" keep the other as a fallback.
    const int first = settings_.ip_prefer == "ipv6" ? platform::kFamilyIpv6 : platform::kFamilyIpv4;
    // Stable, so the resolver's order survives within each family: with ipv6 preferred, 4a 6a 4b
    // 6b becomes 6a 6b 4a 4b.
    std::stable_partition(addresses.begin(), addresses.end(),
                          [&](const platform::SocketAddress& a) { return a.family == first; });
    std::string fact;
    for (const platform::SocketAddress& a : addresses) fact += (fact.empty() ? "" : ", ") + platform::AddressText(a);
    Report("resolve", StageOutcome::kOk, start, fact);
    return true;
  }

  // Tries the addresses in turn until one accepts and leaves that one in reached for the TLS
  // stage, which opens connections of its own. An empty result means go on.
  std::optional<DoctorVerdict> TcpStage(const ParsedNode& node, const std::vector<platform::SocketAddress>& addresses,
                                        platform::SocketAddress& reached) {
    const Clock::time_point start = Clock::now();
    // The value for UDP nodes, which return before any connection is made. The list must not be
    // empty; Diagnose comes here only after ResolveStage succeeded.
    reached = addresses.front();
    // A server that speaks a UDP protocol need not listen on TCP at all, so a failed connection
    // would prove nothing.
    if (node.udp) {
      Report("tcp", StageOutcome::kSkipped, start, Message(TextId::DoctorUdpNoTcp));
      return std::nullopt;
    }
    // One refusal outranks the other failures: if the first address times out and the second
    // refuses, something did answer, and the verdict is kPortClosed.
    bool refused = false;
    Message fact;
    int tried = 0;
    for (const platform::SocketAddress& a : addresses) {
      // The count is compared before it grows, so a limit of 2 tries two addresses and leaves at
      // the third.
      if (tried++ >= options_.max_addresses || token_.stop_requested()) break;
      platform::TcpStream stream;
      double ms = 0;
      platform::ConnectOutcome r =
          platform::ConnectTo(a, Left(options_.connect_timeout_ms), StopRequested, &token_, stream, ms);
      const std::string where = platform::AddressText(a) + ":" + std::to_string(node.port);
      if (r == platform::ConnectOutcome::kConnected) {
        reached = a;
        Report("tcp", StageOutcome::kOk, start, Message(TextId::DoctorConnectedIn, where, static_cast<int>(ms)));
        return std::nullopt;
      }
      Message why(TextId::DoctorCannotConnect);
      if (r == platform::ConnectOutcome::kRefused) {
        refused = true;
        why = Message(TextId::DoctorRefused);
      } else if (r == platform::ConnectOutcome::kReset) {
        why = Message(TextId::DoctorReset);
      } else if (r == platform::ConnectOutcome::kTimeOut) {
        why = Message(TextId::DoctorTimedOut);
      }
      // Every failed address keeps its own reason, so the line shows, for example, a time-out on
      // one and a refusal on the next.
      fact = fact.empty() ? Joined(where + ": ", why) : Joined(fact, "; " + where + ": ", why);
    }
    Report("tcp", StageOutcome::kFailed, start, fact);
    return refused ? DoctorVerdict::kPortClosed : DoctorVerdict::kNoAnswer;
  }

  // Only adds a remark to the certificate line and never changes the verdict. A missing level or a
  // flag that is not a JSON boolean counts as not asked.
  static bool KeyAsksInsecure(const ParsedNode& node) {
    const Json* outbound = node.is_full_config ? FindProxyOutbound(node.full_config) : &node.outbound;
    if (!outbound || !outbound->is_object()) return false;
    auto stream = outbound->find("streamSettings");
    if (stream == outbound->end() || !stream->is_object()) return false;
    auto tls = stream->find("tlsSettings");
    if (tls == stream->end() || !tls->is_object()) return false;
    auto flag = tls->find("allowInsecure");
    return flag != tls->end() && flag->is_boolean() && flag->get<bool>();
  }

  // A complete handshake with the system's TLS library on a new connection, once the hand-built
  // ClientHello got its ServerHello: the version, the certificate and whether it verifies. Adds to
  // fact; a verdict when the certificate would make the connection fail.
  std::optional<DoctorVerdict> CertificateCheck(const ParsedNode& node, const TlsPlan& plan,
                                                const platform::SocketAddress& address, Message& fact) {
    platform::TcpStream stream;
    double ms = 0;
    // A ServerHello has already arrived from this address, so failing to connect a second time is
    // noted but not held against the node.
    if (platform::ConnectTo(address, Left(options_.tls_timeout_ms), StopRequested, &token_, stream, ms) !=
        platform::ConnectOutcome::kConnected) {
      fact = Joined(fact, "; ", Message(TextId::DoctorHandshakeNoConnect));
      return std::nullopt;
    }
    platform::TlsCheckRequest request;
    request.server_name = plan.server_name;
    // Without a server name, the name to check is the node's address, while the name sent stays
    // empty.
    request.verify_name = plan.server_name.empty() ? node.address : plan.server_name;
    request.alpn = plan.alpn;
    request.timeout_ms = Left(options_.tls_timeout_ms);
    request.should_stop = StopRequested;
    request.stop_context = &token_;
    request.trust_anchors_pem = options_.trust_anchors_pem;
    const platform::TlsCheckResult check = platform::CheckTls(stream, request);
    if (!check.handshake_done) {
      fact = Joined(fact, "; ", Message(TextId::DoctorHandshakeFailed, check.error));
      // REALITY answers with the camouflage site's handshake; only the core can finish it.
      if (plan.security == "reality" || token_.stop_requested()) return std::nullopt;
      return DoctorVerdict::kTlsProblem;
    }
    std::string seen = "; " + check.version;
    if (!check.subject.empty()) seen += ", CN " + check.subject;
    if (!check.names.empty()) {
      std::string names;
      // Four names at most: of six, the first four are listed and an ellipsis stands for the rest.
      for (size_t i = 0; i < check.names.size() && i < 4; ++i) names += (i ? ", " : "") + check.names[i];
      if (check.names.size() > 4) names += ", …";
      seen += " (" + names + ")";
    }
    fact = Joined(fact, seen);
    if (!check.not_after.empty()) fact = Joined(fact, ", ", Message(TextId::DoctorValidUntil, check.not_after));
    // Kept whether or not the certificate verifies; VerdictMessage quotes it only for an expired
    // one.
    report_.certificate_not_after = check.not_after;
    if (check.verified) {
      fact = Joined(fact, ", ", Message(TextId::DoctorVerifies));
      return std::nullopt;
    }
    // The report names one problem, in the order expired, untrusted, wrong name, while the line
    // lists every mark. A certificate that is both expired and made out to another name is thus
    // reported as expired. kUntrusted also stands when none of the three flags is set.
    CertificateProblem problem = CertificateProblem::kUntrusted;
    if (check.expired) {
      problem = CertificateProblem::kExpired;
      fact = Joined(fact, ", ", Message(TextId::DoctorExpiredMark));
    }
    if (check.untrusted) {
      if (!check.expired) problem = CertificateProblem::kUntrusted;
      fact = Joined(fact, ", ", Message(TextId::DoctorUntrustedMark));
    }
    if (check.name_mismatch) {
      if (!check.expired && !check.untrusted) problem = CertificateProblem::kNameMismatch;
      fact = Joined(fact, ", ", Message(TextId::DoctorNotValidFor, request.verify_name));
    }
    // With none of the three marks, the library's own text is the only explanation there is.
    if (!check.expired && !check.untrusted && !check.name_mismatch) fact = Joined(fact, ", " + check.verify_error);
    // REALITY shows the camouflage site's certificate, and the client never checks it.
    if (plan.security == "reality") {
      fact = Joined(fact, " ", Message(TextId::DoctorRealityUnchecked));
      return std::nullopt;
    }
    // The connection document carries allowInsecure only when the user's switch is on; the key's
    // own flag is not used.
    if (settings_.insecure) {
      fact = Joined(fact, " ", Message(TextId::DoctorInsecureIgnored));
      return std::nullopt;
    }
    if (KeyAsksInsecure(node)) {
      fact = Joined(fact, "; ", Message(TextId::DoctorKeyAllowsInsecure));
    }
    // Set only on this path, so a handshake that failed earlier does not bring a sentence about
    // the certificate into the verdict.
    report_.certificate_problem = problem;
    return DoctorVerdict::kTlsProblem;
  }

  // Sends a bare ClientHello first and goes on to the full handshake only after a ServerHello.
  // When the connection is reset, closed or left silent, a second ClientHello without the name
  // tells whether the name was the cause. Each attempt gets its own connection and a bound cut to
  // the time left.
  std::optional<DoctorVerdict> TlsStage(const ParsedNode& node, const platform::SocketAddress& address) {
    const Clock::time_point start = Clock::now();
    TlsPlan plan = PlanTls(node);
    if (!plan.uses_tls) {
      Report("tls", StageOutcome::kSkipped, start, Message(TextId::DoctorNoTls));
      return std::nullopt;
    }
    // QUIC carries its TLS handshake inside UDP packets, so a ClientHello over TCP would not reach
    // it.
    if (node.udp) {
      Report("tls", StageOutcome::kSkipped, start, Message(TextId::DoctorTlsInQuic));
      return std::nullopt;
    }
    // Opens the line with what was sent, such as "SNI example.com, ALPN h2,http/1.1: "; a dash
    // stands for no name, and an empty ALPN list is left out.
    const std::string sent = "SNI " + (plan.server_name.empty() ? std::string("-") : plan.server_name) +
                             (plan.alpn.empty() ? "" : ", ALPN " + CommaList(plan.alpn)) + ": ";
    // The hand-built ClientHello first: its first answer tells a reset, a close, silence and an
    // alert apart, which a TLS library reports as one failure.
    HelloExchange first = SendHello(address, plan.server_name, plan.alpn, Left(options_.tls_timeout_ms), token_);
    if (first.kind == HelloExchange::kAnswered) {
      Message fact = Joined(sent, DescribeHello(first));
      // Only a ServerHello passes: any other answer is no TLS server, and the later steps would
      // only blame the key for it.
      if (first.answer.kind != HelloAnswer::kServerHello) {
        Report("tls", StageOutcome::kFailed, start, fact);
        return DoctorVerdict::kNotTls;
      }
      // A network-only run stops at the ServerHello: the full handshake costs a second connection
      // and the TLS library's time, which a check of hundreds of nodes does not spend.
      std::optional<DoctorVerdict> verdict =
          options_.network_only ? std::nullopt : CertificateCheck(node, plan, address, fact);
      // fact has grown in CertificateCheck, which takes it by reference, so the line holds the
      // certificate's details for both outcomes.
      Report("tls", verdict ? StageOutcome::kFailed : StageOutcome::kOk, start, fact);
      return verdict;
    }
    // An alert is itself a TLS answer: the server was reached and declined, so trying again
    // without the name would tell nothing new about the path.
    if (first.kind == HelloExchange::kAlert) {
      Report("tls", StageOutcome::kFailed, start, Joined(sent, DescribeHello(first)));
      return DoctorVerdict::kTlsProblem;
    }
    Message fact = Joined(sent, DescribeHello(first));
    if ((first.kind == HelloExchange::kReset || first.kind == HelloExchange::kSilent || first.kind == HelloExchange::kClosed) &&
        !plan.server_name.empty() && !token_.stop_requested()) {
      // The same address without a server name: an answer now means something on the way reads
      // the name and cuts the handshake.
      HelloExchange bare = SendHello(address, "", plan.alpn, Left(options_.tls_timeout_ms), token_);
      fact = Joined(fact, "; ", Message(TextId::DoctorWithoutSni, DescribeHello(bare)));
      // An alert counts here as well, because it shows that the ClientHello without a name got
      // through where the one with the name did not.
      if (bare.kind == HelloExchange::kAnswered || bare.kind == HelloExchange::kAlert) {
        Report("tls", StageOutcome::kFailed, start, fact);
        return DoctorVerdict::kSniFiltered;
      }
    }
    Report("tls", StageOutcome::kFailed, start, fact);
    // Silence is reported like a server that does not answer; a reset, a close or a failed
    // reconnect counts as a TLS problem.
    return first.kind == HelloExchange::kSilent ? DoctorVerdict::kNoAnswer : DoctorVerdict::kTlsProblem;
  }

  static std::string CommaList(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
  }

  // Reports the failure under the name of the calling stage, so the caller only has to return its
  // verdict. The error_code overload makes an unreadable path count as not installed instead of
  // throwing.
  bool CoreInstalled(Clock::time_point start, const char* stage) {
    std::error_code ec;
    if (context_.core_path.empty() || !std::filesystem::is_regular_file(context_.core_path, ec)) {
      Report(stage, StageOutcome::kFailed, start, Message(TextId::DoctorCoreNotInstalled));
      return false;
    }
    // The error is not looked at: without the directory, the write that follows fails and so does
    // the stage.
    std::filesystem::create_directories(context_.probe_dir, ec);
    return true;
  }

  // nullopt when the core accepts the node's document.
  std::optional<DoctorVerdict> CoreStage(const ParsedNode& node) {
    const Clock::time_point start = Clock::now();
    if (!CoreInstalled(start, "core")) return DoctorVerdict::kNoCore;
    // The number also goes into the file name, which keeps the documents of runs on different
    // ports apart. The HTTP inbound takes the next port, so 20000 gives 20000 and 20001.
    const int port = NextProbePort(context_.ports);
    InboundPorts ports;
    ports.socks_port = port;
    ports.http_port = port + 1;
    const std::filesystem::path file = context_.probe_dir / ("doctor_" + std::to_string(port) + ".json");
    // The document holds the node's credentials: written private, removed right after the test.
    const std::string text = BuildCoreConfig(node, settings_, ports).dump(-1, ' ', false, Json::error_handler_t::replace);
    bool passed = false;
    std::string output;
    // Holds this value when the document cannot be written, so ExplainTestFailure is then told
    // that no test ran.
    CoreTestOutcome outcome = CoreTestOutcome::NotStarted;
    Message not_started;
    if (platform::WriteFileDurably(file, text)) {
      // Killed at the run's deadline or at a stop, like every other step.
      passed = Test(context_.core_path, file, output, &outcome, Left(kCoreTestTimeoutMs), token_, &not_started);
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (passed) {
      Report("core", StageOutcome::kOk, start, Message(TextId::DoctorConfigAccepted));
      return std::nullopt;
    }
    // A time-out has its own text because there is no complete output to explain, but it ends in
    // the same verdict as a refusal.
    if (outcome == CoreTestOutcome::TimedOut) {
      Report("core", StageOutcome::kFailed, start, Message(TextId::DoctorCoreTestSlow));
      return DoctorVerdict::kCoreRefuses;
    }
    Report("core", StageOutcome::kFailed, start, ExplainTestFailure(output, outcome, not_started));
    return DoctorVerdict::kCoreRefuses;
  }

  // The request through a temporary core, as the real-delay measurement makes it, with the core's
  // warnings kept: on a failure its own line says more than "no answer".
  DoctorVerdict TunnelStage(const ParsedNode& node) {
    const Clock::time_point start = Clock::now();
    // Checked again, because this stage starts the program anew and the file may have gone since
    // the core stage.
    if (!CoreInstalled(start, "tunnel")) return DoctorVerdict::kNoCore;
    const int port = NextProbePort(context_.ports);
    const std::filesystem::path file = context_.probe_dir / ("probe_single_" + std::to_string(port) + ".json");
    Json doc = BuildProbeConfig(node, port);
    // The outbound's errors come at the info level.
    doc["log"] = {{"loglevel", "info"}};
    // Has to come before the dump below, which fixes the text the core will read.
    AllowInsecureAsTheConnectionWould(doc);
    // Text that is not valid UTF-8 would make dump throw; with replace, the bad bytes become
    // replacement characters.
    const std::string text = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Stays negative on every path that brings no measurement, and that is what the rest of the
    // stage tests.
    int ms = -1;
    // lines is filled from the core's reader thread, so it is locked for as long as that thread
    // runs. Both are declared outside the block of core, because the callback holds references to
    // them.
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    if (!token_.stop_requested() && platform::WriteFileDurably(file, text)) {
      CoreProcess core;
      Message error;
      auto keep = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        // Only the newest 200 lines stay, so a talkative core cannot grow the list without end and
        // the lines nearest the failure are kept.
        if (lines.size() >= 200) lines.erase(lines.begin());
        lines.push_back(line);
      };
      if (core.Start(context_.core_path, file, false, keep, error)) {
        const Clock::time_point ready_by = Clock::now() + std::chrono::milliseconds(Left(kReadyBoundMs));
        // Ends as soon as the port accepts a connection, and also when the core exits, the run is
        // stopped or the bound is reached.
        while (!token_.stop_requested() && core.IsRunning() && !CanConnectLocal(port, 5) && Clock::now() < ready_by) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A port that has not opened in time does not skip the measurement; the request then finds
        // no proxy and ms stays negative.
        if (core.IsRunning() && !token_.stop_requested()) {
          const Endpoints endpoints = CurrentEndpoints();
          ms = MeasureUrlLatency(TestUrlAt(endpoints, context_.url_target).url, "127.0.0.1:" + std::to_string(port),
                                 static_cast<uint32_t>(std::max(1, Left(kTunnelTimeoutMs))), token_);
        }
        // The core writes why its outbound failed as that connection ends, which can be a moment
        // after the answer the measurement saw: a failed request gives it that moment before the
        // core is stopped, so its reason is not lost with it.
        const Clock::time_point said_by = Clock::now() + std::chrono::milliseconds(Left(kFailureLineGraceMs));
        while (ms < 0 && !token_.stop_requested() && core.IsRunning() && Clock::now() < said_by) {
          {
            // The lock covers only the search and is released before the sleep, so the reader can
            // add lines in the meantime.
            std::lock_guard<std::mutex> lock(lines_mutex);
            if (!CoreFailureLine(lines).empty()) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      core.Stop();  // joins the reader: lines is complete from here on
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ms >= 0) {
      report_.latency_ms = ms;
      Report("tunnel", StageOutcome::kOk, start, Message(TextId::DoctorMs, ms));
      return DoctorVerdict::kWorks;
    }
    Message fact(TextId::DoctorTunnelSilent);
    // Needs no lock, as the reader thread has been joined by now.
    const std::string line = CoreFailureLine(lines);
    if (!line.empty()) {
      // The core may quote parts of the key in its log. The line is stripped before it goes into
      // the report and the stage text; the raw one is not passed on.
      report_.core_line = WithoutSecrets(line, node);
      fact = Joined(fact, "; ", Message(TextId::DoctorCoreSaysFact, report_.core_line));
    }
    Report("tunnel", StageOutcome::kFailed, start, fact);
    // One verdict stands for every way of ending without a measurement; the core's own line, when
    // there is one, carries the detail into VerdictMessage.
    return DoctorVerdict::kKeyNotAccepted;
  }

  // The connection's document skips certificate checks when the user's switch is on (and the core
  // takes the option); the probe document never does. The tunnel step follows the connection.
  void AllowInsecureAsTheConnectionWould(Json& doc) const {
    // Both conditions must hold. A core that does not take the option must not be handed it, and
    // with the switch off the certificate is checked as usual.
    if (!settings_.insecure || !CoreSupportsAllowInsecure.load()) return;
    auto outbounds = doc.find("outbounds");
    if (outbounds == doc.end() || !outbounds->is_array()) return;
    for (Json& outbound : *outbounds) {
      // Only the proxy outbound is changed, and below only when its security is tls; REALITY
      // settings have no such flag to set.
      if (!outbound.is_object() || JsonText(outbound, "tag") != "proxy") continue;
      auto stream = outbound.find("streamSettings");
      if (stream == outbound.end() || !stream->is_object() || JsonText(*stream, "security") != "tls") continue;
      // operator[] adds a null member when there is none. That, or a value of another type, is
      // replaced by an object, since setting a key on a string or an array would throw.
      Json& tls = (*stream)["tlsSettings"];
      if (!tls.is_object()) tls = Json::object();
      tls["allowInsecure"] = true;
    }
  }

  // This and the next two bound the tunnel stage's waits: for the port to open, for the
  // measurement's requests, and for the core's reason after a failure. Left shortens each near the
  // deadline.
  static constexpr int kReadyBoundMs = 1500;
  static constexpr int kTunnelTimeoutMs = 2000;
  static constexpr int kFailureLineGraceMs = 500;

  const Settings& settings_;
  const PingContext& context_;
  std::stop_token stop_;  // the caller's
  const DoctorOptions& options_;
  DoctorReport report_;
  // Fixed before the watchdog starts, so both threads read it without a lock.
  const Clock::time_point deadline_;
  std::stop_source inner_;  // the caller's stop or the deadline
  std::stop_token token_;
  // Declared after inner_ and so destroyed before it: a late stop from the caller cannot reach a
  // source that is gone.
  std::stop_callback<RequestStop> link_;
  // Written by the watchdog and read by the thread that runs the stages, hence atomic.
  std::atomic<bool> out_of_time_{false};
  std::mutex watch_mutex_;
  std::condition_variable watch_changed_;
  bool finished_ = false;  // under watch_mutex_
  std::thread watchdog_;   // last: joined by ~Run before anything it touches goes
};

// What is said about one verdict: its identifier, the full sentence, the badge and the advice.
// TextId::Count as badge or advice means that there is no such text.
struct VerdictRow {
  DoctorVerdict verdict;
  const char* name;
  TextId text;
  TextId badge;   // the few words of a failed node's badge
  TextId advice;  // what the user can do about it
};

// Searched by verdict and not indexed, so the order of the rows is free. A new verdict needs a row
// here, or the functions below fall back to "cancelled" or an empty message.
constexpr VerdictRow kVerdicts[] = {
    {DoctorVerdict::kWorks, "works", TextId::DoctorWorks, TextId::Count, TextId::AdviceWorks},
    {DoctorVerdict::kBadKey, "bad_key", TextId::DoctorBadKey, TextId::BadgeBadKey, TextId::AdviceBadKey},
    {DoctorVerdict::kHostNotFound, "host_not_found", TextId::DoctorHostNotFound, TextId::BadgeHostNotFound, TextId::AdviceHostNotFound},
    {DoctorVerdict::kPortClosed, "port_closed", TextId::DoctorPortClosed, TextId::BadgePortClosed, TextId::AdvicePortClosed},
    {DoctorVerdict::kNoAnswer, "no_answer", TextId::DoctorNoAnswer, TextId::BadgeNoAnswer, TextId::AdviceNoAnswer},
    {DoctorVerdict::kSniFiltered, "sni_filtered", TextId::DoctorSniFiltered, TextId::BadgeSniFiltered, TextId::AdviceSniFiltered},
    {DoctorVerdict::kTlsProblem, "tls_problem", TextId::DoctorTlsProblem, TextId::BadgeTlsProblem, TextId::AdviceTlsProblem},
    {DoctorVerdict::kNotTls, "not_tls", TextId::DoctorNotTls, TextId::BadgeNotTls, TextId::AdviceNotTls},
    {DoctorVerdict::kCoreRefuses, "core_refuses", TextId::DoctorCoreRefuses, TextId::BadgeCoreRefuses, TextId::AdviceCoreRefuses},
    {DoctorVerdict::kKeyNotAccepted, "key_not_accepted", TextId::DoctorKeyNotAccepted, TextId::BadgeKeyNotAccepted, TextId::AdviceKeyNotAccepted},
    {DoctorVerdict::kNoCore, "no_core", TextId::DoctorNoCore, TextId::BadgeNoCore, TextId::AdviceNoCore},
    {DoctorVerdict::kCancelled, "cancelled", TextId::DoctorCancelled, TextId::Count, TextId::Count},
    {DoctorVerdict::kServerAnswers, "answers", TextId::DoctorServerAnswers, TextId::BadgeServerAnswers, TextId::AdviceServerAnswers},
};

}  // namespace

const char* VerdictName(DoctorVerdict verdict) {
  for (const VerdictRow& row : kVerdicts) {
    if (row.verdict == verdict) return row.name;
  }
  return "cancelled";
}

// kSkipped leaves the switch for the final return, which also catches a value outside the
// enumeration.
const char* StageOutcomeName(StageOutcome outcome) {
  switch (outcome) {
    case StageOutcome::kOk:
      return "ok";
    case StageOutcome::kFailed:
      return "failed";
    case StageOutcome::kSkipped:
      break;
  }
  return "skipped";
}

// Starts from the row's sentence and adds what the report knows, in a fixed order: a hint about
// fragmenting, the certificate's problem, the core's line, the lack of time, then the device's
// problems. An expired certificate on a device with a wrong clock thus reads as the TLS sentence,
// the expiry date and the clock note.
Message VerdictMessage(const DoctorReport& report) {
  for (const VerdictRow& row : kVerdicts) {
    if (row.verdict != report.verdict) continue;
    // Only the sentence for kWorks takes an argument, the latency.
    Message text = report.verdict == DoctorVerdict::kWorks ? Message(row.text, report.latency_ms) : Message(row.text);
    if (report.verdict == DoctorVerdict::kSniFiltered && report.fragment_off) {
      text = Joined(text, " ", Message(TextId::DoctorTryFragment));
    }
    if (report.verdict == DoctorVerdict::kTlsProblem) {
      switch (report.certificate_problem) {
        case CertificateProblem::kExpired:
          text = Joined(text, " ", Message(TextId::DoctorCertExpiredOn, report.certificate_not_after));
          break;
        case CertificateProblem::kUntrusted:
          text = Joined(text, " ", Message(TextId::DoctorCertUntrusted));
          break;
        case CertificateProblem::kNameMismatch:
          text = Joined(text, " ", Message(TextId::DoctorCertOtherName));
          break;
        // A failed handshake or an alert sets no certificate problem, so the general sentence
        // stands alone.
        case CertificateProblem::kNone:
          break;
      }
    }
    if (report.verdict == DoctorVerdict::kKeyNotAccepted && !report.core_line.empty()) {
      text = Joined(text, " ", Message(TextId::DoctorCoreSays, report.core_line));
    }
    // A run that reached kWorks got its answer, so the remark about time would only confuse.
    if (report.out_of_time && report.verdict != DoctorVerdict::kWorks) {
      text = Joined(text, " ", Message(TextId::DoctorRanOutOfTime));
    }
    // Added for every verdict, kWorks included, because these faults concern the device and not
    // the node.
    for (const Message& problem : report.device_problems) text = Joined(text, " ", problem);
    return text;
  }
  return {};
}

// Working and cancelled nodes have no badge: their rows are passed over like those that do not
// match, and the result is an empty message.
Message ShortVerdictMessage(const DoctorReport& report) {
  for (const VerdictRow& row : kVerdicts) {
    if (row.verdict != report.verdict || row.badge == TextId::Count) continue;
    return Message(row.badge);
  }
  return {};
}

// Only a cancelled run has no advice; a working node gets one too.
Message AdviceMessage(const DoctorReport& report) {
  for (const VerdictRow& row : kVerdicts) {
    if (row.verdict == report.verdict && row.advice != TextId::Count) return Message(row.advice);
  }
  return {};
}

// Any language other than "en", an empty one included, renders as the other language.
std::string VerdictText(const DoctorReport& report, std::string_view lang) { return VerdictMessage(report).Render(lang == "en"); }

// Blocks the calling thread until the report is ready. The Run is a temporary that is destroyed
// before this returns, which joins its watchdog and keeps the references it holds valid for its
// whole life.
DoctorReport DiagnoseNode(const std::string& key, const Settings& settings, const PingContext& context,
                          std::stop_token stop, const DoctorOptions& options) {
  return Run(settings, context, stop, options).Diagnose(key);
}

}  // namespace velmora
