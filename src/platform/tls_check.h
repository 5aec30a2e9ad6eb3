// A full TLS handshake with the system's TLS library (OpenSSL on Linux, Schannel on Windows) over a
// connected stream, to read what the server shows: the version, its certificate's subject, names
// and expiry, and whether the certificate verifies for a name. It checks and reports; it never
// carries data, and a certificate that does not verify still completes the handshake.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "platform/tcp_socket.h"

namespace velmora::platform {

struct TlsCheckRequest {
  std::string server_name;        // sent as SNI; none when empty
  std::string verify_name;        // the host name or IP address the certificate must be valid for
  std::vector<std::string> alpn;  // offered protocols, may be empty
  int timeout_ms = 3000;          // the whole handshake
  bool (*should_stop)(void*) = nullptr;  // looked at every 100 ms; a stop ends the check unfinished
  void* stop_context = nullptr;
  // Certificates (PEM) to trust instead of the system's store; empty: the system's store. The
  // client never sets this; tests give a CA of their own here.
  std::string trust_anchors_pem;
};

struct TlsCheckResult {
  bool handshake_done = false;
  std::string error;               // why the handshake did not complete (short, English)
  std::string version;             // "TLS 1.3", "TLS 1.2", ...
  std::string subject;             // the certificate's common name (may be empty)
  std::vector<std::string> names;  // its subjectAltName DNS names and IP addresses
  std::string not_after;           // "YYYY-MM-DD" (UTC)
  bool expired = false;            // now is past notAfter (or before notBefore)
  bool untrusted = false;          // the chain does not end at a trusted root
  bool name_mismatch = false;      // not valid for verify_name
  bool verified = false;           // none of the problems above, nor any other
  std::string verify_error;        // the library's own text when not verified
};

// Runs the handshake on stream (connected to the server, nothing sent yet). The stream is left
// unusable for anything else afterwards.
TlsCheckResult CheckTls(TcpStream& stream, const TlsCheckRequest& request);

// The certificate part of CheckTls on its own, for a chain in PEM (the server's certificate first,
// then any intermediates) as if a server had sent it: every field but handshake_done and version.
// error is set when the text holds no certificate.
TlsCheckResult CheckCertificate(const std::string& chain_pem, const std::string& verify_name,
                                const std::string& trust_anchors_pem = {});

// Both systems' handshakes wait for the server's next bytes the same way: in 100 ms steps, so that
// a stop is seen, until the handshake's deadline. Bytes read, or 0 with error set.
inline long ReceiveHandshakeBytes(TcpStream& stream, char* buffer, size_t size, const TlsCheckRequest& request,
                                  std::chrono::steady_clock::time_point deadline, std::string& error) {
  for (;;) {
    if (request.should_stop && request.should_stop(request.stop_context)) {
      error = "stopped";
      return 0;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      error = "no answer until the time-out";
      return 0;
    }
    const long n = stream.ReceiveOrReset(buffer, size, left < 100 ? static_cast<int>(left) : 100);
    if (n > 0) return n;
    if (n == -2) {
      error = "connection reset during the handshake";
      return 0;
    }
    if (n == 0) {
      error = "connection closed during the handshake";
      return 0;
    }
  }
}

}  // namespace velmora::platform
