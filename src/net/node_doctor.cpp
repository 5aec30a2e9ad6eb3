// DiagnoseNode's steps, the hand-built ClientHello and the verdict table.
#include "net/node_doctor.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <system_error>

#include "core/core_process.h"
#include "core/local_ports.h"
#include "keys/config_builder.h"
#include "keys/core_diagnostics.h"
#include "keys/share_link.h"
#include "platform/file_io.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool StopRequested(void* context) { return static_cast<std::stop_token*>(context)->stop_requested(); }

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
                      const std::vector<std::string>& alpn, int timeout_ms, std::stop_token& stop) {
  HelloResult result;
  platform::TcpStream stream;
  double ms = 0;
  if (platform::ConnectTo(address, timeout_ms, StopRequested, &stop, stream, ms) != platform::ConnectOutcome::kConnected) {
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
      return en ? "answered with something that is not TLS" : "ответ не похож на TLS";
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

class Run {
 public:
  Run(const Settings& settings, const PingContext& context, std::stop_token stop, const DoctorOptions& options)
      : settings_(settings), context_(context), stop_(stop), options_(options), en_(settings.lang == "en") {
    report_.fragment_off = !settings.fragment;
  }

  DoctorReport Diagnose(const std::string& key) {
    std::optional<ParsedNode> node = KeyStage(key);
    if (!node) return Finish(DoctorVerdict::kBadKey);
    std::vector<platform::SocketAddress> addresses;
    if (!ResolveStage(*node, addresses)) return Finish(Cancelled() ? DoctorVerdict::kCancelled : DoctorVerdict::kHostNotFound);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    platform::SocketAddress reached;
    std::optional<DoctorVerdict> tcp = TcpStage(*node, addresses, reached);
    if (tcp) return Finish(*tcp);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    std::optional<DoctorVerdict> tls = TlsStage(*node, reached);
    if (tls) return Finish(*tls);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    if (!CoreStage(*node)) return Finish(Cancelled() ? DoctorVerdict::kCancelled : DoctorVerdict::kCoreRefuses);
    if (Cancelled()) return Finish(DoctorVerdict::kCancelled);
    return Finish(TunnelStage(key, *node));
  }

 private:
  bool Cancelled() const { return stop_.stop_requested(); }

  void Report(std::string name, StageOutcome outcome, Clock::time_point start, std::string fact) {
    DoctorStage stage{std::move(name), outcome, outcome == StageOutcome::kSkipped ? 0 : MsSince(start), std::move(fact)};
    if (options_.on_stage) options_.on_stage(stage);
    report_.stages.push_back(std::move(stage));
  }

  DoctorReport Finish(DoctorVerdict verdict) {
    report_.cancelled = Cancelled();
    report_.verdict = report_.cancelled ? DoctorVerdict::kCancelled : verdict;
    return std::move(report_);
  }

  std::optional<ParsedNode> KeyStage(const std::string& key) {
    const Clock::time_point start = Clock::now();
    std::string error;
    std::optional<ParsedNode> node = ParseKey(key, error);
    if (node && node->address.empty()) {
      node.reset();
      error = en_ ? "the key names no server" : "в ключе нет адреса сервера";
    }
    if (!node) {
      Report("key", StageOutcome::kFailed, start, error);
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
    platform::ResolveOutcome r = options_.resolve ? options_.resolve(node.address, node.port, addresses)
                                                  : platform::ResolveAll(node.address, node.port, addresses);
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
      if (tried++ >= options_.max_addresses || Cancelled()) break;
      platform::TcpStream stream;
      double ms = 0;
      platform::ConnectOutcome r = platform::ConnectTo(a, options_.connect_timeout_ms, StopRequested, &stop_, stream, ms);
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
    HelloResult first = SendHello(address, plan.server_name, plan.alpn, options_.tls_timeout_ms, stop_);
    if (first.kind == HelloResult::kAnswered) {
      Report("tls", StageOutcome::kOk, start,
             sent + DescribeHello(first, en_) + (en_ ? " (certificate not checked)" : " (сертификат не проверялся)"));
      return std::nullopt;
    }
    if (first.kind == HelloResult::kAlert) {
      Report("tls", StageOutcome::kFailed, start, sent + DescribeHello(first, en_));
      return DoctorVerdict::kTlsProblem;
    }
    std::string fact = sent + DescribeHello(first, en_);
    if ((first.kind == HelloResult::kReset || first.kind == HelloResult::kSilent || first.kind == HelloResult::kClosed) &&
        !plan.server_name.empty() && !Cancelled()) {
      // The same address without a server name: an answer now means something on the way reads
      // the name and cuts the handshake.
      HelloResult bare = SendHello(address, "", plan.alpn, options_.tls_timeout_ms, stop_);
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

  bool CoreStage(const ParsedNode& node) {
    const Clock::time_point start = Clock::now();
    std::error_code ec;
    if (context_.core_path.empty() || !std::filesystem::is_regular_file(context_.core_path, ec)) {
      Report("core", StageOutcome::kFailed, start, en_ ? "the core is not installed" : "ядро не найдено");
      return false;
    }
    std::filesystem::create_directories(context_.probe_dir, ec);
    const int port = NextProbePort();
    InboundPorts ports;
    ports.socks_port = port;
    ports.http_port = port + 1;
    const std::filesystem::path file = context_.probe_dir / ("doctor_" + std::to_string(port) + ".json");
    // The document holds the node's credentials: written private, removed right after the test.
    const std::string text = BuildCoreConfig(node, settings_, ports).dump(-1, ' ', false, Json::error_handler_t::replace);
    bool passed = false;
    std::string output;
    if (platform::WriteFileDurably(file, text)) passed = Test(context_.core_path, file, output);
    std::filesystem::remove(file, ec);
    if (passed) {
      Report("core", StageOutcome::kOk, start, en_ ? "configuration accepted" : "конфигурация принята");
      return true;
    }
    Report("core", StageOutcome::kFailed, start, ExplainCoreError(output));
    return false;
  }

  DoctorVerdict TunnelStage(const std::string& key, const ParsedNode& node) {
    const Clock::time_point start = Clock::now();
    RealDelayPing ping(context_);
    PingTarget target{node.address, node.port, node.udp, key};
    const int ms = ping.Measure(target, stop_);
    if (ms >= 0) {
      report_.latency_ms = ms;
      Report("tunnel", StageOutcome::kOk, start, std::to_string(ms) + (en_ ? " ms" : " мс"));
      return DoctorVerdict::kWorks;
    }
    Report("tunnel", StageOutcome::kFailed, start,
           en_ ? "no answer through a temporary core" : "нет ответа через временное ядро");
    return DoctorVerdict::kKeyNotAccepted;
  }

  const Settings& settings_;
  const PingContext& context_;
  std::stop_token stop_;
  const DoctorOptions& options_;
  bool en_ = false;
  DoctorReport report_;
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
    {DoctorVerdict::kCoreRefuses, "core_refuses", "Ядро не принимает конфигурацию этого ключа.",
     "The core refuses this key's configuration."},
    {DoctorVerdict::kKeyNotAccepted, "key_not_accepted",
     "Сервер отвечает, но прокси не принимает этот ключ (неверный id/пароль, flow или транспорт).",
     "The server answers, but the proxy does not accept this key (wrong id/password, flow or transport)."},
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
