// The ClientHello's bytes, the reading of the server's first record, and one exchange.
#include "net/tls_hello.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace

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

HelloExchange SendHello(const platform::SocketAddress& address, const std::string& server_name,
                        const std::vector<std::string>& alpn, int timeout_ms, const std::stop_token& stop) {
  HelloExchange result;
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
    result.kind = HelloExchange::kReset;
    return result;
  }
  std::string got;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || stop.stop_requested()) {
      result.kind = got.empty() ? HelloExchange::kSilent : HelloExchange::kAnswered;
      break;
    }
    long n = stream.ReceiveOrReset(buffer, sizeof(buffer), std::min(left, 100));
    if (n == -2) {
      result.kind = got.empty() ? HelloExchange::kReset : HelloExchange::kAnswered;
      break;
    }
    if (n == 0) {
      result.kind = got.empty() ? HelloExchange::kClosed : HelloExchange::kAnswered;
      break;
    }
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
      if (got.size() >= 5) {
        const size_t record = 5 + ((static_cast<unsigned char>(got[3]) << 8) | static_cast<unsigned char>(got[4]));
        if (got.size() >= record || got.size() >= 16384) {
          result.kind = HelloExchange::kAnswered;
          break;
        }
      }
    }
  }
  result.answer = ReadHelloAnswer(got);
  if (result.kind == HelloExchange::kAnswered && result.answer.kind == HelloAnswer::kAlert) result.kind = HelloExchange::kAlert;
  return result;
}

}  // namespace velmora
