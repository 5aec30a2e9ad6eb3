// DiagnoseNode's steps, the hand-built ClientHello and the verdict table.
#include "net/node_doctor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "core/core_process.h"
#include "core/local_ports.h"
#include "keys/config_builder.h"
#include "keys/core_diagnostics.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/file_io.h"
#include "platform/tls_check.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool StopRequested(void* context) { return static_cast<const std::stop_token*>(context)->stop_requested(); }

void Put16(std::string& out, size_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xff));
  out.push_back(static_cast<char>(value & 0xff));
}

void PutExtension(std::string& out, unsigned type, const std::string& body) {
  Put16(out, type);
  Put16(out, body.size());
  out += body;
}

bool IsIpLiteral(const std::string& host) {
  platform::SocketAddress unused;
  if (platform::LoopbackAddress(host, 0, unused)) return true;  // any dotted IPv4 text parses there
  return host.find(':') != std::string::npos;
}

// The TLS settings of the node's proxy outbound: whether it uses TLS/REALITY, the server name
// and the ALPN list.
struct TlsPlan {
  bool uses_tls = false;
  std::string security;
  std::string server_name;
  std::vector<std::string> alpn;
};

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
  if (plan.server_name.empty() && !IsIpLiteral(node.address)) plan.server_name = node.address;
  return plan;
}

struct HelloResult {
  enum Kind { kAnswered, kAlert, kReset, kClosed, kSilent, kNoConnect } kind = kNoConnect;
  HelloAnswer answer;
};

HelloResult SendHello(const platform::SocketAddress& address, const std::string& server_name,
                      const std::vector<std::string>& alpn, int timeout_ms, const std::stop_token& stop) {
  HelloResult result;
  platform::TcpStream stream;
  double ms = 0;
  if (platform::ConnectTo(address, timeout_ms, StopRequested, const_cast<std::stop_token*>(&stop), stream, ms) !=
      platform::ConnectOutcome::kConnected) {
    return result;
  }
  unsigned char random[32];
  std::random_device device;
  for (unsigned char& b : random) b = static_cast<unsigned char>(device() & 0xff);
  if (!stream.SendAll(BuildClientHello(server_name, alpn, random))) {
    result.kind = HelloResult::kReset;
    return result;
  }
  std::string got;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || stop.stop_requested()) {
      result.kind = got.empty() ? HelloResult::kSilent : HelloResult::kAnswered;
      break;
    }
    long n = stream.ReceiveOrReset(buffer, sizeof(buffer), std::min(left, 100));
    if (n == -2) {
      result.kind = got.empty() ? HelloResult::kReset : HelloResult::kAnswered;
      break;
    }
    if (n == 0) {
      result.kind = got.empty() ? HelloResult::kClosed : HelloResult::kAnswered;
      break;
    }
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
      if (got.size() >= 5) {
        const size_t record = 5 + ((static_cast<unsigned char>(got[3]) << 8) | static_cast<unsigned char>(got[4]));
        if (got.size() >= record || got.size() >= 16384) {
          result.kind = HelloResult::kAnswered;
          break;
        }
      }
    }
  }
  result.answer = ReadHelloAnswer(got);
  if (result.kind == HelloResult::kAnswered && result.answer.kind == HelloAnswer::kAlert) result.kind = HelloResult::kAlert;
  return result;
}

std::string DescribeHello(const HelloResult& r, bool en) {
  switch (r.kind) {
    case HelloResult::kAnswered:
      if (r.answer.kind == HelloAnswer::kServerHello) return "ServerHello, " + r.answer.version;
      return en ? "not a TLS server: a wrong port, or something on the way answers"
                : "не TLS-сервер: неверный порт, или отвечает что-то на пути";
    case HelloResult::kAlert:
      return (en ? "TLS alert " : "TLS-оповещение ") + std::to_string(r.answer.alert);
    case HelloResult::kReset:
      return en ? "connection reset after the ClientHello" : "соединение сброшено после ClientHello";
    case HelloResult::kClosed:
      return en ? "connection closed after the ClientHello" : "соединение закрыто после ClientHello";
    case HelloResult::kSilent:
      return en ? "no answer until the time-out" : "нет ответа до тайм-аута";
    case HelloResult::kNoConnect:
      break;
  }
  return en ? "could not connect again" : "повторное подключение не удалось";
}

// Removes the key's secrets (ids, passwords, keys) from a line the core printed.
std::string WithoutSecrets(std::string line, const ParsedNode& node) {
  std::vector<std::string> secrets;
  const std::function<void(const Json&, const std::string&)> collect = [&](const Json& value, const std::string& name) {
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) collect(it.value(), it.key());
    } else if (value.is_array()) {
      for (const Json& item : value) collect(item, name);
    } else if (value.is_string()) {
      static const char* const kSecretNames[] = {"id", "password", "pass", "psk", "auth", "privateKey",
                                                 "publicKey", "shortId", "preSharedKey", "secretKey"};
      for (const char* secret : kSecretNames) {
        if (name == secret && value.get<std::string>().size() >= 3) secrets.push_back(value.get<std::string>());
      }
    }
  };
  const Json* outbound = node.is_full_config ? FindProxyOutbound(node.full_config) : &node.outbound;
  if (outbound) collect(*outbound, "");
  for (const std::string& secret : secrets) {
    for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at)) {
      line.replace(at, secret.size(), "***");
      at += 3;
    }
  }
  return line;
}

// The probe core's own words on why the proxy failed: the last "failed to process outbound
// traffic" line (the outbound's error chain; the inbound's lines only repeat that the request got
// no answer), cut to its last two causes without the package paths. Empty when there is none.
std::string CoreFailureLine(const std::vector<std::string>& lines) {
  const std::string marker = "failed to process outbound traffic > ";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const size_t at = it->find(marker);
    if (at == std::string::npos) continue;
    std::vector<std::string> causes;
    const std::string chain = it->substr(at + marker.size());
    for (size_t from = 0;;) {
      const size_t cut = chain.find(" > ", from);
      causes.push_back(chain.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
      if (cut == std::string::npos) break;
      from = cut + 3;
    }
    std::string message;
    for (size_t i = causes.size() >= 2 ? causes.size() - 2 : 0; i < causes.size(); ++i) {
      std::string cause = causes[i];
      // "v2ray.com/core/proxy/vless/encoding: ...", "github.com/xtls/xray-core/...": the part after the module.
      for (const char* module : {"v2ray.com/core/", "github.com/xtls/xray-core/", "github.com/XTLS/Xray-core/"}) {
        if (cause.rfind(module, 0) == 0) cause = cause.substr(std::string(module).size());
      }
      message += (message.empty() ? "" : " > ") + cause;
    }
    return TruncateUtf8(message, 240);
  }
  return {};
}

class Run {
 public:
  Run(const Settings& settings, const PingContext& context, std::stop_token stop, const DoctorOptions& options)
      : settings_(settings),
        context_(context),
        stop_(std::move(stop)),
        options_(options),
        en_(settings.lang == "en"),
        deadline_(Clock::now() + std::chrono::milliseconds(options.total_timeout_ms)),
        token_(inner_.get_token()),
        link_(stop_, RequestStop{&inner_}),
        watchdog_([this] { Watch(); }) {
    report_.fragment_off = !settings.fragment;
  }

  ~Run() {
    {
      std::lock_guard<std::mutex> lock(watch_mutex_);
      finished_ = true;
    }
    watch_changed_.notify_all();
    watchdog_.join();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  DoctorReport Diagnose(const std::string& key) {
    std::optional<ParsedNode> node = KeyStage(key);
    if (!node) return Finish(DoctorVerdict::kBadKey);
    std::vector<platform::SocketAddress> addresses;
    if (!ResolveStage(*node, addresses)) return Finish(DoctorVerdict::kHostNotFound);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    platform::SocketAddress reached;
    std::optional<DoctorVerdict> tcp = TcpStage(*node, addresses, reached);
    if (tcp) return Finish(*tcp);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    std::optional<DoctorVerdict> tls = TlsStage(*node, reached);
    if (tls) return Finish(*tls);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    std::optional<DoctorVerdict> core = CoreStage(*node);
    if (core) return Finish(*core);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    return Finish(TunnelStage(*node));
  }

 private:
  struct RequestStop {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };

  // Ends every running step at the overall deadline: the steps all watch token_.
  void Watch() {
    std::unique_lock<std::mutex> lock(watch_mutex_);
    if (!watch_changed_.wait_until(lock, deadline_, [this] { return finished_; })) {
      out_of_time_ = true;
      inner_.request_stop();
    }
  }

  bool Cancelled() const { return stop_.stop_requested(); }
  // Past the deadline counts as out of time even before the watcher has woken: a step whose own
  // wait was cut to the time left ends at the same instant as the whole run.
  bool OutOfTime() const { return (out_of_time_.load() || Clock::now() >= deadline_) && !Cancelled(); }

  // A step's own bound, cut to what is left of the whole run.
  int Left(int step_ms) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(step_ms, left)));
  }

  void Report(std::string name, StageOutcome outcome, Clock::time_point start, std::string fact) {
    if (outcome == StageOutcome::kFailed && OutOfTime()) {
      const std::string seconds = std::to_string(options_.total_timeout_ms / 1000);
      fact += en_ ? " (the check's " + seconds + " s ran out)" : " (время проверки, " + seconds + " с, вышло)";
    }
    DoctorStage stage{std::move(name), outcome, outcome == StageOutcome::kSkipped ? 0 : MsSince(start), std::move(fact)};
    if (options_.on_stage) options_.on_stage(stage);
    report_.stages.push_back(std::move(stage));
  }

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
    if (node && node->address.empty()) {
      node.reset();
      error = Message(TextId::DoctorNoServer);
    }
    if (!node) {
      Report("key", StageOutcome::kFailed, start, error.Render(en_));
      return node;
    }
    Report("key", StageOutcome::kOk, start, node->protocol + " " + HostPort(*node));
    return node;
  }

  static std::string HostPort(const ParsedNode& node) {
    const bool v6 = node.address.find(':') != std::string::npos;
    return (v6 ? "[" + node.address + "]" : node.address) + ":" + std::to_string(node.port);
  }

  bool ResolveStage(const ParsedNode& node, std::vector<platform::SocketAddress>& addresses) {
    const Clock::time_point start = Clock::now();
    if (IsIpLiteral(node.address)) {
      platform::ResolveOutcome r = platform::ResolveAll(node.address, node.port, addresses);
      Report("resolve", StageOutcome::kSkipped, start, en_ ? "an IP address, nothing to resolve" : "IP-адрес, разрешать нечего");
      return r == platform::ResolveOutcome::kFound;
    }
    // The lookup runs on the owner's thread: a resolver that never answers costs this run only
    // the time left, never more.
    const DoctorResolver resolve = options_.resolve ? options_.resolve : DoctorResolver(platform::ResolveAll);
    BackgroundLookups& lookups = options_.lookups ? *options_.lookups : DefaultLookups();
    platform::ResolveOutcome r = lookups.Resolve(resolve, node.address, node.port, addresses, token_, deadline_);
    if (Cancelled()) return false;
    if (r != platform::ResolveOutcome::kFound || addresses.empty()) {
      std::string fact;
      if (r == platform::ResolveOutcome::kTimeOut) {
        fact = en_ ? "the resolver did not answer in time" : "DNS не ответил вовремя";
      } else if (r == platform::ResolveOutcome::kNoAddress) {
        fact = en_ ? "the name exists but has no address" : "имя есть, но адреса у него нет";
      } else {
        fact = en_ ? "no such name (NXDOMAIN)" : "такого имени нет (NXDOMAIN)";
      }
      Report("resolve", StageOutcome::kFailed, start, node.address + ": " + fact);
      return false;
    }
    // ip_prefer decides which family is tried first; "ipv4"/"ipv6" keep the other as a fallback.
    const int first = settings_.ip_prefer == "ipv6" ? platform::kFamilyIpv6 : platform::kFamilyIpv4;
    std::stable_partition(addresses.begin(), addresses.end(),
                          [&](const platform::SocketAddress& a) { return a.family == first; });
    std::string fact;
    for (const platform::SocketAddress& a : addresses) fact += (fact.empty() ? "" : ", ") + platform::AddressText(a);
    Report("resolve", StageOutcome::kOk, start, fact);
    return true;
  }

  std::optional<DoctorVerdict> TcpStage(const ParsedNode& node, const std::vector<platform::SocketAddress>& addresses,
                                        platform::SocketAddress& reached) {
    const Clock::time_point start = Clock::now();
    reached = addresses.front();
    if (node.udp) {
      Report("tcp", StageOutcome::kSkipped, start,
             en_ ? "the protocol runs over UDP, there is no TCP port to try" : "протокол работает по UDP, TCP-порта нет");
      return std::nullopt;
    }
    bool refused = false;
    std::string fact;
    int tried = 0;
    for (const platform::SocketAddress& a : addresses) {
      if (tried++ >= options_.max_addresses || token_.stop_requested()) break;
      platform::TcpStream stream;
      double ms = 0;
      platform::ConnectOutcome r =
          platform::ConnectTo(a, Left(options_.connect_timeout_ms), StopRequested, &token_, stream, ms);
      const std::string where = platform::AddressText(a) + ":" + std::to_string(node.port);
      if (r == platform::ConnectOutcome::kConnected) {
        reached = a;
        Report("tcp", StageOutcome::kOk, start,
               where + (en_ ? " connected in " : " подключено за ") + std::to_string(static_cast<int>(ms)) + (en_ ? " ms" : " мс"));
        return std::nullopt;
      }
      std::string why;
      if (r == platform::ConnectOutcome::kRefused) {
        refused = true;
        why = en_ ? "refused" : "отказ в соединении";
      } else if (r == platform::ConnectOutcome::kReset) {
        why = en_ ? "reset" : "сброс";
      } else if (r == platform::ConnectOutcome::kTimeOut) {
        why = en_ ? "no answer until the time-out" : "нет ответа до тайм-аута";
      } else {
        why = en_ ? "cannot connect" : "подключиться нельзя";
      }
      fact += (fact.empty() ? "" : "; ") + where + ": " + why;
    }
    Report("tcp", StageOutcome::kFailed, start, fact);
    return refused ? DoctorVerdict::kPortClosed : DoctorVerdict::kNoAnswer;
  }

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
                                                const platform::SocketAddress& address, std::string& fact) {
    platform::TcpStream stream;
    double ms = 0;
    if (platform::ConnectTo(address, Left(options_.tls_timeout_ms), StopRequested, &token_, stream, ms) !=
        platform::ConnectOutcome::kConnected) {
      fact += en_ ? "; the full handshake could not connect again" : "; для полного рукопожатия подключиться не удалось";
      return std::nullopt;
    }
    platform::TlsCheckRequest request;
    request.server_name = plan.server_name;
    request.verify_name = plan.server_name.empty() ? node.address : plan.server_name;
    request.alpn = plan.alpn;
    request.timeout_ms = Left(options_.tls_timeout_ms);
    request.should_stop = StopRequested;
    request.stop_context = &token_;
    request.trust_anchors_pem = options_.trust_anchors_pem;
    const platform::TlsCheckResult check = platform::CheckTls(stream, request);
    if (!check.handshake_done) {
      fact += (en_ ? "; the full handshake did not complete: " : "; полное рукопожатие не завершилось: ") + check.error;
      // REALITY answers with the camouflage site's handshake; only the core can finish it.
      if (plan.security == "reality" || token_.stop_requested()) return std::nullopt;
      return DoctorVerdict::kTlsProblem;
    }
    fact += "; " + check.version;
    if (!check.subject.empty()) fact += ", CN " + check.subject;
    if (!check.names.empty()) {
      std::string names;
      for (size_t i = 0; i < check.names.size() && i < 4; ++i) names += (i ? ", " : "") + check.names[i];
      if (check.names.size() > 4) names += ", …";
      fact += " (" + names + ")";
    }
    if (!check.not_after.empty()) fact += (en_ ? ", valid until " : ", действует до ") + check.not_after;
    report_.certificate_not_after = check.not_after;
    if (check.verified) {
      fact += en_ ? ", verifies" : ", проверку проходит";
      return std::nullopt;
    }
    CertificateProblem problem = CertificateProblem::kUntrusted;
    if (check.expired) {
      problem = CertificateProblem::kExpired;
      fact += en_ ? ", EXPIRED" : ", СРОК ИСТЁК";
    }
    if (check.untrusted) {
      if (!check.expired) problem = CertificateProblem::kUntrusted;
      fact += en_ ? ", not trusted (self-signed or unknown CA)" : ", не доверенный (самоподписанный или неизвестный УЦ)";
    }
    if (check.name_mismatch) {
      if (!check.expired && !check.untrusted) problem = CertificateProblem::kNameMismatch;
      fact += (en_ ? ", not valid for " : ", не подходит для ") + request.verify_name;
    }
    if (!check.expired && !check.untrusted && !check.name_mismatch) fact += ", " + check.verify_error;
    // REALITY shows the camouflage site's certificate, and the client never checks it.
    if (plan.security == "reality") {
      fact += en_ ? " (REALITY: not checked by the client)" : " (REALITY: клиент его не проверяет)";
      return std::nullopt;
    }
    // The connection document carries allowInsecure only when the user's switch is on; the key's
    // own flag is not used.
    if (settings_.insecure) {
      fact += en_ ? " (ignored: insecure TLS is on)" : " (не важно: включён небезопасный TLS)";
      return std::nullopt;
    }
    if (KeyAsksInsecure(node)) {
      fact += en_ ? "; the key allows an insecure certificate, but the insecure-TLS switch is off"
                  : "; ключ разрешает небезопасный сертификат, но переключатель небезопасного TLS выключен";
    }
    report_.certificate_problem = problem;
    return DoctorVerdict::kTlsProblem;
  }

  std::optional<DoctorVerdict> TlsStage(const ParsedNode& node, const platform::SocketAddress& address) {
    const Clock::time_point start = Clock::now();
    TlsPlan plan = PlanTls(node);
    if (!plan.uses_tls) {
      Report("tls", StageOutcome::kSkipped, start, en_ ? "the key uses no TLS" : "ключ без TLS");
      return std::nullopt;
    }
    if (node.udp) {
      Report("tls", StageOutcome::kSkipped, start,
             en_ ? "TLS runs inside QUIC, not checked here" : "TLS внутри QUIC, здесь не проверяется");
      return std::nullopt;
    }
    const std::string sent = "SNI " + (plan.server_name.empty() ? std::string("-") : plan.server_name) +
                             (plan.alpn.empty() ? "" : ", ALPN " + Joined(plan.alpn)) + ": ";
    // The hand-built ClientHello first: its first answer tells a reset, a close, silence and an
    // alert apart, which a TLS library reports as one failure.
    HelloResult first = SendHello(address, plan.server_name, plan.alpn, Left(options_.tls_timeout_ms), token_);
    if (first.kind == HelloResult::kAnswered) {
      std::string fact = sent + DescribeHello(first, en_);
      // Only a ServerHello passes: any other answer is no TLS server, and the later steps would
      // only blame the key for it.
      if (first.answer.kind != HelloAnswer::kServerHello) {
        Report("tls", StageOutcome::kFailed, start, fact);
        return DoctorVerdict::kNotTls;
      }
      std::optional<DoctorVerdict> verdict = CertificateCheck(node, plan, address, fact);
      Report("tls", verdict ? StageOutcome::kFailed : StageOutcome::kOk, start, fact);
      return verdict;
    }
    if (first.kind == HelloResult::kAlert) {
      Report("tls", StageOutcome::kFailed, start, sent + DescribeHello(first, en_));
      return DoctorVerdict::kTlsProblem;
    }
    std::string fact = sent + DescribeHello(first, en_);
    if ((first.kind == HelloResult::kReset || first.kind == HelloResult::kSilent || first.kind == HelloResult::kClosed) &&
        !plan.server_name.empty() && !token_.stop_requested()) {
      // The same address without a server name: an answer now means something on the way reads
      // the name and cuts the handshake.
      HelloResult bare = SendHello(address, "", plan.alpn, Left(options_.tls_timeout_ms), token_);
      fact += (en_ ? "; without SNI: " : "; без SNI: ") + DescribeHello(bare, en_);
      if (bare.kind == HelloResult::kAnswered || bare.kind == HelloResult::kAlert) {
        Report("tls", StageOutcome::kFailed, start, fact);
        return DoctorVerdict::kSniFiltered;
      }
    }
    Report("tls", StageOutcome::kFailed, start, fact);
    return first.kind == HelloResult::kSilent ? DoctorVerdict::kNoAnswer : DoctorVerdict::kTlsProblem;
  }

  static std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
  }

  bool CoreInstalled(Clock::time_point start, const char* stage) {
    std::error_code ec;
    if (context_.core_path.empty() || !std::filesystem::is_regular_file(context_.core_path, ec)) {
      Report(stage, StageOutcome::kFailed, start, en_ ? "the core is not installed" : "ядро не найдено");
      return false;
    }
    std::filesystem::create_directories(context_.probe_dir, ec);
    return true;
  }

  // nullopt when the core accepts the node's document.
  std::optional<DoctorVerdict> CoreStage(const ParsedNode& node) {
    const Clock::time_point start = Clock::now();
    if (!CoreInstalled(start, "core")) return DoctorVerdict::kNoCore;
    const int port = NextProbePort(context_.ports);
    InboundPorts ports;
    ports.socks_port = port;
    ports.http_port = port + 1;
    const std::filesystem::path file = context_.probe_dir / ("doctor_" + std::to_string(port) + ".json");
    // The document holds the node's credentials: written private, removed right after the test.
    const std::string text = BuildCoreConfig(node, settings_, ports).dump(-1, ' ', false, Json::error_handler_t::replace);
    bool passed = false;
    std::string output;
    CoreTestOutcome outcome = CoreTestOutcome::NotStarted;
    if (platform::WriteFileDurably(file, text)) {
      // Killed at the run's deadline or at a stop, like every other step.
      passed = Test(context_.core_path, file, output, &outcome, Left(kCoreTestTimeoutMs), token_);
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (passed) {
      Report("core", StageOutcome::kOk, start, en_ ? "configuration accepted" : "конфигурация принята");
      return std::nullopt;
    }
    if (outcome == CoreTestOutcome::TimedOut) {
      Report("core", StageOutcome::kFailed, start,
             en_ ? "the core's configuration test did not end in time" : "проверка конфигурации ядром не закончилась вовремя");
      return DoctorVerdict::kCoreRefuses;
    }
    Report("core", StageOutcome::kFailed, start, ExplainCoreError(output).Render(en_));
    return DoctorVerdict::kCoreRefuses;
  }

  // The request through a temporary core, as the real-delay measurement makes it, with the core's
  // warnings kept: on a failure its own line says more than "no answer".
  DoctorVerdict TunnelStage(const ParsedNode& node) {
    const Clock::time_point start = Clock::now();
    if (!CoreInstalled(start, "tunnel")) return DoctorVerdict::kNoCore;
    const int port = NextProbePort(context_.ports);
    const std::filesystem::path file = context_.probe_dir / ("probe_single_" + std::to_string(port) + ".json");
    Json doc = BuildProbeConfig(node, port);
    // The outbound's errors come at the info level.
    doc["log"] = {{"loglevel", "info"}};
    AllowInsecureAsTheConnectionWould(doc);
    const std::string text = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
    int ms = -1;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    if (!token_.stop_requested() && platform::WriteFileDurably(file, text)) {
      CoreProcess core;
      std::string error;
      auto keep = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        if (lines.size() >= 200) lines.erase(lines.begin());
        lines.push_back(line);
      };
      if (core.Start(context_.core_path, file, false, keep, error)) {
        const Clock::time_point ready_by = Clock::now() + std::chrono::milliseconds(Left(kReadyBoundMs));
        while (!token_.stop_requested() && core.IsRunning() && !CanConnectLocal(port, 5) && Clock::now() < ready_by) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (core.IsRunning() && !token_.stop_requested()) {
          const Endpoints endpoints = CurrentEndpoints();
          ms = MeasureUrlLatency(TestUrlAt(endpoints, context_.url_target).url, "127.0.0.1:" + std::to_string(port),
                                 static_cast<uint32_t>(std::max(1, Left(kTunnelTimeoutMs))), token_);
        }
      }
      core.Stop();  // joins the reader: lines is complete from here on
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ms >= 0) {
      report_.latency_ms = ms;
      Report("tunnel", StageOutcome::kOk, start, std::to_string(ms) + (en_ ? " ms" : " мс"));
      return DoctorVerdict::kWorks;
    }
    std::string fact = en_ ? "no answer through a temporary core" : "нет ответа через временное ядро";
    const std::string line = CoreFailureLine(lines);
    if (!line.empty()) {
      report_.core_line = WithoutSecrets(line, node);
      fact += (en_ ? "; the core says: " : "; ядро пишет: ") + report_.core_line;
    }
    Report("tunnel", StageOutcome::kFailed, start, fact);
    return DoctorVerdict::kKeyNotAccepted;
  }

  // The connection's document skips certificate checks when the user's switch is on (and the core
  // takes the option); the probe document never does. The tunnel step follows the connection.
  void AllowInsecureAsTheConnectionWould(Json& doc) const {
    if (!settings_.insecure || !CoreSupportsAllowInsecure.load()) return;
    auto outbounds = doc.find("outbounds");
    if (outbounds == doc.end() || !outbounds->is_array()) return;
    for (Json& outbound : *outbounds) {
      if (!outbound.is_object() || JsonText(outbound, "tag") != "proxy") continue;
      auto stream = outbound.find("streamSettings");
      if (stream == outbound.end() || !stream->is_object() || JsonText(*stream, "security") != "tls") continue;
      Json& tls = (*stream)["tlsSettings"];
      if (!tls.is_object()) tls = Json::object();
      tls["allowInsecure"] = true;
    }
  }

  static constexpr int kReadyBoundMs = 1500;
  static constexpr int kTunnelTimeoutMs = 2000;

  const Settings& settings_;
  const PingContext& context_;
  std::stop_token stop_;  // the caller's
  const DoctorOptions& options_;
  bool en_ = false;
  DoctorReport report_;
  const Clock::time_point deadline_;
  std::stop_source inner_;  // the caller's stop or the deadline
  std::stop_token token_;
  std::stop_callback<RequestStop> link_;
  std::atomic<bool> out_of_time_{false};
  std::mutex watch_mutex_;
  std::condition_variable watch_changed_;
  bool finished_ = false;  // under watch_mutex_
  std::thread watchdog_;   // last: joined by ~Run before anything it touches goes
};

struct VerdictRow {
  DoctorVerdict verdict;
  const char* name;
  const char* ru;
  const char* en;
};

// One plain sentence per outcome; "%d" stands for the latency.
constexpr VerdictRow kVerdicts[] = {
    {DoctorVerdict::kWorks, "works", "Узел работает, задержка %d мс.", "The node works, latency %d ms."},
    {DoctorVerdict::kBadKey, "bad_key", "Ключ повреждён или не поддерживается — скопируйте его заново.",
     "The key is damaged or not supported — copy it again."},
    {DoctorVerdict::kHostNotFound, "host_not_found", "Адрес сервера не найден: имя не разрешается. Проверьте ключ или DNS.",
     "The server's name does not resolve. Check the key or your DNS."},
    {DoctorVerdict::kPortClosed, "port_closed", "Сервер доступен, но порт закрыт: узел выключен или ключ устарел.",
     "The server is reachable but the port is closed: the node is off or the key is outdated."},
    {DoctorVerdict::kNoAnswer, "no_answer", "Сервер не отвечает: он выключен или трафик к нему блокируется.",
     "The server does not answer: it is down or traffic to it is blocked."},
    {DoctorVerdict::kSniFiltered, "sni_filtered", "Похоже, соединение режет фильтр по SNI на пути к серверу.",
     "The connection looks cut by SNI-based filtering on the way to the server."},
    {DoctorVerdict::kTlsProblem, "tls_problem", "Ошибка TLS: сервер отверг рукопожатие или его сертификат недействителен.",
     "TLS problem: the server refused the handshake or its certificate is not valid."},
    {DoctorVerdict::kNotTls, "not_tls", "Сервер отвечает не по TLS: неверный порт, или вместо него отвечает что-то на пути.",
     "The server does not answer with TLS: a wrong port, or something on the way answers instead."},
    {DoctorVerdict::kCoreRefuses, "core_refuses", "Ядро не принимает конфигурацию этого ключа.",
     "The core refuses this key's configuration."},
    {DoctorVerdict::kKeyNotAccepted, "key_not_accepted",
     "Сервер отвечает, но прокси не принимает этот ключ (неверный id/пароль, flow или транспорт).",
     "The server answers, but the proxy does not accept this key (wrong id/password, flow or transport)."},
    {DoctorVerdict::kNoCore, "no_core", "Ядро не установлено: без него узел не проверить. Переустановите программу.",
     "The core is not installed: the node cannot be checked without it. Reinstall the client."},
    {DoctorVerdict::kCancelled, "cancelled", "Проверка прервана.", "The check was cancelled."},
};

}  // namespace

const char* VerdictName(DoctorVerdict verdict) {
  for (const VerdictRow& row : kVerdicts) {
    if (row.verdict == verdict) return row.name;
  }
  return "cancelled";
}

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

std::string VerdictText(const DoctorReport& report, std::string_view lang) {
  const bool en = lang == "en";
  for (const VerdictRow& row : kVerdicts) {
    if (row.verdict != report.verdict) continue;
    std::string text = en ? row.en : row.ru;
    const size_t mark = text.find("%d");
    if (mark != std::string::npos) text.replace(mark, 2, std::to_string(report.latency_ms));
    if (report.verdict == DoctorVerdict::kSniFiltered && report.fragment_off) {
      text += en ? " Try turning on fragmentation in the settings." : " Попробуйте включить фрагментацию в настройках.";
    }
    if (report.verdict == DoctorVerdict::kTlsProblem) {
      switch (report.certificate_problem) {
        case CertificateProblem::kExpired:
          text += (en ? " The certificate expired on " : " Срок сертификата истёк ") + report.certificate_not_after + ".";
          break;
        case CertificateProblem::kUntrusted:
          text += en ? " The certificate is not trusted (self-signed or from an unknown authority)."
                     : " Сертификат не доверенный (самоподписанный или от неизвестного центра).";
          break;
        case CertificateProblem::kNameMismatch:
          text += en ? " The certificate is made out for another name." : " Сертификат выписан на другое имя.";
          break;
        case CertificateProblem::kNone:
          break;
      }
    }
    if (report.verdict == DoctorVerdict::kKeyNotAccepted && !report.core_line.empty()) {
      text += (en ? " The core says: " : " Ядро пишет: ") + report.core_line;
    }
    if (report.out_of_time && report.verdict != DoctorVerdict::kWorks) {
      text += en ? " (The check ran out of time.)" : " (Время проверки вышло.)";
    }
    return text;
  }
  return {};
}

std::string BuildClientHello(const std::string& server_name, const std::vector<std::string>& alpn,
                             const unsigned char random[32]) {
  std::string extensions;
  if (!server_name.empty()) {
    std::string entry;
    entry.push_back(0);  // host_name
    Put16(entry, server_name.size());
    entry += server_name;
    std::string list;
    Put16(list, entry.size());
    list += entry;
    PutExtension(extensions, 0x0000, list);
  }
  PutExtension(extensions, 0x000a, std::string("\x00\x04\x00\x1d\x00\x17", 6));  // groups: x25519, P-256
  PutExtension(extensions, 0x000b, std::string("\x01\x00", 2));                  // point formats: uncompressed
  PutExtension(extensions, 0x000d,
               std::string("\x00\x0a\x04\x03\x08\x04\x04\x01\x05\x01\x08\x07", 12));  // signature algorithms
  if (!alpn.empty()) {
    std::string names;
    for (const std::string& a : alpn) {
      if (a.empty() || a.size() > 255) continue;
      names.push_back(static_cast<char>(a.size()));
      names += a;
    }
    std::string body;
    Put16(body, names.size());
    body += names;
    if (!names.empty()) PutExtension(extensions, 0x0010, body);
  }
  PutExtension(extensions, 0x002b, std::string("\x04\x03\x04\x03\x03", 5));  // versions: TLS 1.3, 1.2
  std::string share("\x00\x24\x00\x1d\x00\x20", 6);                          // x25519, 32 bytes
  share.append(reinterpret_cast<const char*>(random), 32);
  PutExtension(extensions, 0x0033, share);

  std::string hello("\x03\x03", 2);  // legacy version TLS 1.2
  hello.append(reinterpret_cast<const char*>(random), 32);
  hello.push_back(32);  // a session id, as TLS 1.3 clients send for middlebox compatibility
  for (int i = 0; i < 32; ++i) hello.push_back(static_cast<char>(random[31 - i]));
  hello += std::string("\x00\x08\x13\x01\x13\x02\x13\x03\xc0\x2f", 10);  // cipher suites
  hello += std::string("\x01\x00", 2);                                   // no compression
  Put16(hello, extensions.size());
  hello += extensions;

  std::string handshake;
  handshake.push_back(1);  // ClientHello
  handshake.push_back(static_cast<char>((hello.size() >> 16) & 0xff));
  Put16(handshake, hello.size() & 0xffff);
  handshake += hello;
  std::string record("\x16\x03\x01", 3);
  Put16(record, handshake.size());
  return record + handshake;
}

HelloAnswer ReadHelloAnswer(std::string_view bytes) {
  HelloAnswer answer;
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  if (bytes.size() < 5 || byte(1) != 3) return answer;
  if (byte(0) == 0x15 && bytes.size() >= 7) {
    answer.kind = HelloAnswer::kAlert;
    answer.alert = static_cast<int>(byte(6));
    return answer;
  }
  if (byte(0) != 0x16 || bytes.size() < 5 + 4 + 2 + 32 + 1 || byte(5) != 2) return answer;
  answer.kind = HelloAnswer::kServerHello;
  auto name = [](unsigned v) -> std::string {
    switch (v) {
      case 0x0304:
        return "TLS 1.3";
      case 0x0303:
        return "TLS 1.2";
      case 0x0302:
        return "TLS 1.1";
      case 0x0301:
        return "TLS 1.0";
    }
    return "TLS ?";
  };
  unsigned version = (byte(9) << 8) | byte(10);
  // After version, random and session id: cipher suite, compression, then the extensions.
  size_t at = 11 + 32;
  if (at < bytes.size()) at += 1 + byte(at);
  at += 3;
  if (at + 2 <= bytes.size()) {
    const size_t end = std::min(bytes.size(), at + 2 + ((byte(at) << 8) | byte(at + 1)));
    at += 2;
    while (at + 4 <= end) {
      const unsigned type = (byte(at) << 8) | byte(at + 1);
      const size_t length = (byte(at + 2) << 8) | byte(at + 3);
      if (type == 0x002b && length == 2 && at + 6 <= end) version = (byte(at + 4) << 8) | byte(at + 5);
      at += 4 + length;
    }
  }
  answer.version = name(version);
  return answer;
}

DoctorReport DiagnoseNode(const std::string& key, const Settings& settings, const PingContext& context,
                          std::stop_token stop, const DoctorOptions& options) {
  return Run(settings, context, stop, options).Diagnose(key);
}

}  // namespace velmora
