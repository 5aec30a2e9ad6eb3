// Far ends for the doctor's socket steps on loopback: a listener that reads one ClientHello and
// then answers with a ServerHello, silence, a reset on one server name, an alert or bytes that
// are no TLS.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_socket.h"

namespace velmora::test {

// How the TLS far end treats a connection after reading its ClientHello.
enum class FarBehaviour { kSilent, kResetOnBlockedName, kAlert, kZeros, kRandomBytes, kHttp };

inline constexpr char kBlockedName[] = "blocked.example";

// A ServerHello choosing TLS 1.3 (through supported_versions), as a real server's first record.
inline std::string ServerHello13() {
  std::string body("\x03\x03", 2);
  body.append(32, '\x11');
  body.push_back(0);                          // no session id
  body += std::string("\x13\x01\x00", 3);     // TLS_AES_128_GCM_SHA256, no compression
  body += std::string("\x00\x06\x00\x2b\x00\x02\x03\x04", 8);
  std::string handshake("\x02\x00", 2);
  handshake.push_back(0);
  handshake.push_back(static_cast<char>(body.size()));
  handshake += body;
  std::string record("\x16\x03\x03\x00", 4);
  record.push_back(static_cast<char>(handshake.size()));
  return record + handshake;
}

// Accepts connections on 127.0.0.1 and answers each one as told, on one thread it joins.
class TlsFarEnd {
 public:
  explicit TlsFarEnd(FarBehaviour behaviour) : behaviour_(behaviour) {
    listener_.Listen(0);
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  int Port() const { return listener_.Port(); }
  int Connections() const { return connections_; }

 private:
  void Serve(std::stop_token stop) {
    std::vector<platform::TcpStream> held;  // silent connections stay open until the end
    while (!stop.stop_requested()) {
      platform::TcpStream client = listener_.Accept(50);
      if (!client.Valid()) continue;
      ++connections_;
      std::string hello;
      char buffer[2048];
      for (int i = 0; i < 40 && hello.size() < 5; ++i) {
        long n = client.Receive(buffer, sizeof(buffer), 50);
        if (n > 0) hello.append(buffer, static_cast<size_t>(n));
        if (n == 0) break;
      }
      while (hello.size() >= 5 && hello.size() < 5u + ((static_cast<unsigned char>(hello[3]) << 8) | static_cast<unsigned char>(hello[4]))) {
        long n = client.Receive(buffer, sizeof(buffer), 500);
        if (n <= 0) break;
        hello.append(buffer, static_cast<size_t>(n));
      }
      if (behaviour_ == FarBehaviour::kSilent) {
        held.push_back(std::move(client));
      } else if (behaviour_ == FarBehaviour::kZeros || behaviour_ == FarBehaviour::kRandomBytes ||
                 behaviour_ == FarBehaviour::kHttp) {
        std::string answer(300, '\0');
        uint32_t state = 0x9e3779b9;  // fixed bytes, as random as a wrong service's would look
        if (behaviour_ == FarBehaviour::kRandomBytes) {
          for (char& c : answer) c = static_cast<char>((state = state * 1664525 + 1013904223) >> 24);
        }
        if (behaviour_ == FarBehaviour::kHttp) answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        client.SendAll(answer);
        held.push_back(std::move(client));
      } else if (behaviour_ == FarBehaviour::kAlert) {
        client.SendAll(std::string("\x15\x03\x03\x00\x02\x02\x2d", 7));  // fatal certificate_expired
        client.Close();
      } else if (hello.find(kBlockedName) != std::string::npos) {
        client.Reset();
      } else {
        client.SendAll(ServerHello13());
        held.push_back(std::move(client));
      }
    }
  }

  FarBehaviour behaviour_;
  platform::TcpListener listener_;
  std::atomic<int> connections_{0};
  std::jthread thread_;  // declared last: stopped and joined before the listener closes
};

}  // namespace velmora::test
