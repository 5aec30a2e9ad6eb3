// Small blocking TCP socket layer over BSD sockets / Winsock: name resolution, a timed connect
// (the TCP latency probe), and plain stream sockets and listeners (loopback servers in tests).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// An IPv4 or IPv6 socket address as the resolver returned it.
struct SocketAddress {
  unsigned char bytes[128] = {};
  int length = 0;
  int family = 0;  // kFamilyIpv4 / kFamilyIpv6 / 0 when empty
};
inline constexpr int kFamilyIpv4 = 4;
inline constexpr int kFamilyIpv6 = 6;

// getaddrinfo(host, port) with an unspecified family and stream sockets; the first IPv4 result,
// else the first result. False when the name does not resolve.
bool ResolveAddress(const std::string& host, int port, SocketAddress& out);

// How a name lookup ended: found, the name does not exist, it exists with no address, or the
// resolver gave no answer in time (a temporary failure).
enum class ResolveOutcome { kFound, kNotFound, kNoAddress, kTimeOut };

// Every address getaddrinfo(host, port) gives for stream sockets, in the resolver's order.
ResolveOutcome ResolveAll(const std::string& host, int port, std::vector<SocketAddress>& out);

// The numeric text of an address without its port ("192.0.2.1", "2001:db8::1").
std::string AddressText(const SocketAddress& address);

// The literal IPv4 loopback address 127.0.0.1 (or another 127.x.y.z given as text) and a port.
bool LoopbackAddress(const std::string& ipv4_text, int port, SocketAddress& out);

// One non-blocking connect: the handshake's duration in milliseconds (fractional), or -1 when
// the socket cannot be made, the peer refuses, or nothing answers within timeout_ms.
double TimedConnect(const SocketAddress& address, int timeout_ms);

class TcpStream;

// How a timed connect ended.
enum class ConnectOutcome { kConnected, kRefused, kTimeOut, kReset, kFailed };

// Connects to address within timeout_ms, looking at should_stop every 100 ms (a stop ends it as a
// time-out). On kConnected, stream holds the connection and elapsed_ms the handshake's duration.
ConnectOutcome ConnectTo(const SocketAddress& address, int timeout_ms, bool (*should_stop)(void*), void* context,
                         TcpStream& stream, double& elapsed_ms);

// A connected stream socket. Movable, closed by its destructor.
class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(intptr_t handle) : handle_(handle) {}
  ~TcpStream() { Close(); }
  TcpStream(TcpStream&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  bool Valid() const { return handle_ != -1; }
  // Connects to 127.0.0.1:port (blocking, bounded by timeout_ms).
  bool ConnectLoopback(int port, int timeout_ms);
  // Waits up to timeout_ms for data; returns bytes read, 0 at the peer's end of stream,
  // -1 on error or when the time ran out.
  long Receive(char* buffer, size_t size, int timeout_ms);
  // Sends everything; false when the peer went away.
  bool SendAll(std::string_view bytes);
  // Ends our sending direction (the peer reads end of stream).
  void ShutdownSend();
  // Like Receive, but tells a reset by the peer (-2) from a time-out or other error (-1).
  long ReceiveOrReset(char* buffer, size_t size, int timeout_ms);
  // Closes with a reset instead of an orderly end (the peer's next read fails).
  void Reset();
  void Close();

 private:
  intptr_t handle_ = -1;
};

// A listening socket on 127.0.0.1.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener() { Close(); }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds ipv4:port (a loopback address; port 0 lets the system choose) and listens.
  bool Listen(int port = 0, const std::string& ipv4 = "127.0.0.1");
  int Port() const { return port_; }
  // Waits up to timeout_ms for a client; an invalid stream when none came.
  TcpStream Accept(int timeout_ms);
  void Close();

 private:
  intptr_t handle_ = -1;
  int port_ = 0;
};

}  // namespace velmora::platform
