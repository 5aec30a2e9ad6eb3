// The hand-built TLS ClientHello: the bytes of a TLS 1.3/1.2 offer, how a server's first answer
// reads, and one exchange on a new connection that tells a reset, a close, silence and an alert
// apart (a TLS library reports all of them as one failure).
#pragma once
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_socket.h"

namespace velmora {

// A TLS 1.3/1.2 offer with the given server name (none when empty) and ALPN protocols. random
// supplies the 32 bytes of the random and of the key share.
std::string BuildClientHello(const std::string& server_name, const std::vector<std::string>& alpn,
                             const unsigned char random[32]);

// How a server answered a ClientHello, from the first bytes it sent.
struct HelloAnswer {
  enum Kind { kServerHello, kAlert, kOther } kind = kOther;
  std::string version;  // "TLS 1.3", "TLS 1.2", ... for a ServerHello
  int alert = -1;       // the alert's description code
};
HelloAnswer ReadHelloAnswer(std::string_view bytes);

// What became of one ClientHello sent on a new connection.
struct HelloExchange {
  enum Kind { kAnswered, kAlert, kReset, kClosed, kSilent, kNoConnect } kind = kNoConnect;
  HelloAnswer answer;  // for kAnswered and kAlert
};

// Connects to address, sends a ClientHello and reads the first record of the answer, within
// timeout_ms for the connect and again for the answer; ends early at a stop.
HelloExchange SendHello(const platform::SocketAddress& address, const std::string& server_name,
                        const std::vector<std::string>& alpn, int timeout_ms, const std::stop_token& stop);

}  // namespace velmora
