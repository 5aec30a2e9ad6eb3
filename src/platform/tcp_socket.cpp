// The portable half of the TCP socket layer: how a lookup's answer becomes an outcome, address
// text both ways, deadlines, the timed connects, how a connect's error becomes an outcome, the
// read and send loops and the loopback listener, over the system calls of platform/tcp_socket_os.h.
#include "platform/tcp_socket.h"

#include <chrono>
#include <cstdio>

#include "platform/tcp_socket_os.h"

namespace velmora::platform {
namespace {

using socket_os::SocketError;
using socket_os::WaitResult;
using Clock = std::chrono::steady_clock;

// Whole milliseconds from now until deadline, 0 once it has passed.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Runs wait(ms left) until it is ready, starting again with the time left after a signal; false
// when the time ran out or the wait failed.
template <typename Wait>
bool WaitWithin(int timeout_ms, Wait wait) {
  // The deadline is fixed once, so signals cannot stretch the wait: interrupted 300 ms into a 1000
  // ms wait, the next round gets about 700.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Runs at least once, even with a timeout of 0, which makes that a plain check of the current
    // state.
    WaitResult r = wait(MillisecondsLeft(deadline));
    if (r == WaitResult::kReady) return true;
    if (r != WaitResult::kInterrupted) return false;
  }
}

bool WaitReadableWithin(intptr_t s, int timeout_ms) {
  return WaitWithin(timeout_ms, [s](int left) { return socket_os::WaitReadable(s, left); });
}

ConnectOutcome OutcomeOf(SocketError error) {
  switch (error) {
    case SocketError::kNone: return ConnectOutcome::kConnected;
    case SocketError::kRefused: return ConnectOutcome::kRefused;
    case SocketError::kReset: return ConnectOutcome::kReset;
    // No route to the host or its network looks, to the caller, like a host that never answers.
    case SocketError::kTimedOut:
    case SocketError::kUnreachable: return ConnectOutcome::kTimeOut;
    // Errors without a case of their own, kAborted among them, end up as a general failure.
    default: return ConnectOutcome::kFailed;
  }
}

// Connects s to address within timeout_ms; s is left blocking again.
bool ConnectWithin(intptr_t s, const SocketAddress& address, int timeout_ms) {
  if (!socket_os::SetNonBlocking(s, true)) return false;
  SocketError error = socket_os::StartConnect(s, address);
  // Ready means only that the attempt has ended; error, which WaitConnect receives by reference,
  // tells whether it succeeded. A connect that finishes at once skips the wait.
  if (error == SocketError::kInProgress &&
      !WaitWithin(timeout_ms, [&](int left) { return socket_os::WaitConnect(s, left, error); })) {
    error = SocketError::kTimedOut;
  }
  socket_os::SetNonBlocking(s, false);
  return error == SocketError::kNone;
}

// A dotted IPv4 address ("127.0.0.1") as its four bytes: four decimal parts of at most 255, none
// with a leading zero (so "010" is not read as octal or decimal by accident).
bool ParseIpv4(const std::string& text, unsigned char bytes[4]) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (i >= text.size() || text[i++] != '.')) return false;
    const size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) value = value * 10 + (text[i++] - '0');
    const size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    bytes[part] = static_cast<unsigned char>(value);
  }
  return i == text.size();
}

std::string Ipv4Text(const unsigned char* b) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// An IPv6 address in its recommended text form: lower-case groups without leading zeros, the
// longest run of two or more zero groups (the first of equal ones) as "::", and the IPv4 tail
// of a mapped (::ffff:a.b.c.d) or compatible (::a.b.c.d) address written dotted.
std::string Ipv6Text(const unsigned char* b) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (i == 6 && best == 0 && (best_len == 6 || (best_len == 5 && groups[5] == 0xffff))) {
      if (out.back() != ':') out += ':';
      return out + Ipv4Text(b + 12);
    }
    if (!out.empty() && out.back() != ':') out += ':';
    char group[8];
    std::snprintf(group, sizeof(group), "%x", groups[i]);
    out += group;
  }
  return out;
}

}  // namespace

ResolveOutcome ResolveAll(const std::string& host, int port, std::vector<SocketAddress>& out) {
  out.clear();
  // A resolver that cannot start gave no answer in time as far as the caller can tell.
  if (!socket_os::Start()) return ResolveOutcome::kTimeOut;
  switch (socket_os::LookUp(host, port, out)) {
    case socket_os::LookupStatus::kTryAgain: return ResolveOutcome::kTimeOut;
    case socket_os::LookupStatus::kNoData: return ResolveOutcome::kNoAddress;
    case socket_os::LookupStatus::kFailed: return ResolveOutcome::kNotFound;
    case socket_os::LookupStatus::kAnswered: break;
  }
  // An answer of other families only is a name with no address we can reach.
  return out.empty() ? ResolveOutcome::kNoAddress : ResolveOutcome::kFound;
}

std::string AddressText(const SocketAddress& address) {
  unsigned char bytes[16];
  switch (socket_os::AddressBytes(address, bytes)) {
    case 4: return Ipv4Text(bytes);
    case 16: return Ipv6Text(bytes);
    default: return std::string();
  }
}

bool LoopbackAddress(const std::string& ipv4_text, int port, SocketAddress& out) {
  unsigned char bytes[4];
  if (!socket_os::Start() || !ParseIpv4(ipv4_text, bytes)) return false;
  out = socket_os::MakeAddress(kFamilyIpv4, bytes, port);
  return true;
}

// Prefers the first IPv4 address wherever it stands in the list and otherwise takes the first
// entry: for one IPv6 address followed by two IPv4 ones, out is the second entry. On failure out
// is left untouched.
bool ResolveAddress(const std::string& host, int port, SocketAddress& out) {
  std::vector<SocketAddress> all;
  if (ResolveAll(host, port, all) != ResolveOutcome::kFound) return false;
  // Relies on kFound meaning that the list has at least one entry.
  out = all.front();
  for (const SocketAddress& a : all) {
    if (a.family == kFamilyIpv4) {
      out = a;
      break;
    }
  }
  return true;
}

// Closes whatever stream held before trying, and gives it a new socket only on kConnected.
// should_stop may be null; otherwise it is called on this thread before each slice of the wait.
// elapsed_ms stays 0 when the attempt could not be started, but is measured for refused and
// timed-out connects too.
ConnectOutcome ConnectTo(const SocketAddress& address, int timeout_ms, bool (*should_stop)(void*), void* context,
                         TcpStream& stream, double& elapsed_ms) {
  stream.Close();
  elapsed_ms = 0;
  if (address.length <= 0 || !socket_os::Start()) return ConnectOutcome::kFailed;
  intptr_t s = socket_os::Open(address.family);
  if (s == socket_os::kNoSocket) return ConnectOutcome::kFailed;
  if (!socket_os::SetNonBlocking(s, true)) {
    socket_os::Close(s);
    return ConnectOutcome::kFailed;
  }
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(timeout_ms);
  SocketError error = socket_os::StartConnect(s, address);
  if (error == SocketError::kInProgress) {
    // Set before the loop, so that a stop or a spent deadline found before the first slice is
    // reported as a time-out.
    error = SocketError::kTimedOut;
    // Waits in slices of at most 100 ms so that a stop ends the wait soon (as a time-out).
    while (!(should_stop && should_stop(context))) {
      int left = MillisecondsLeft(deadline);
      if (left <= 0) break;
      // A slice that runs out only leads back to the stop check. With a timeout of 250 ms and no
      // answer the slices are about 100, 100 and 50 ms.
      if (WaitWithin(left < 100 ? left : 100, [&](int ms) { return socket_os::WaitConnect(s, ms, error); })) break;
    }
  }
  elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (error != SocketError::kNone) {
    socket_os::Close(s);
    return OutcomeOf(error);
  }
  // The stream needs a blocking socket: SendAll gives up on any error but an interruption, so a
  // full send buffer would otherwise fail the send.
  socket_os::SetNonBlocking(s, false);
  socket_os::SetNoDelay(s);
  // From here the stream owns the handle and closes it; every earlier return has closed the socket
  // itself.
  stream = TcpStream(s);
  return ConnectOutcome::kConnected;
}

// Measures one connect and keeps no connection. Any failure gives -1, so a result of 0 or more is
// a real time.
double TimedConnect(const SocketAddress& address, int timeout_ms) {
  if (address.length <= 0 || !socket_os::Start()) return -1;
  intptr_t s = socket_os::Open(address.family);
  if (s == socket_os::kNoSocket) return -1;
  const Clock::time_point start = Clock::now();
  bool ok = ConnectWithin(s, address, timeout_ms);
  // Taken before the close, so that closing the socket is not counted.
  const Clock::time_point end = Clock::now();
  socket_os::Close(s);
  if (!ok) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The old connection is closed first, and other is left with -1 so that two streams never close
// the same handle. Without the self check, assigning a stream to itself would close its own
// connection.
TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// An earlier connection is dropped even when the new attempt fails; handle_ is set only after
// success.
bool TcpStream::ConnectLoopback(int port, int timeout_ms) {
  Close();
  SocketAddress address;
  if (!LoopbackAddress("127.0.0.1", port, address)) return false;
  intptr_t s = socket_os::Open(kFamilyIpv4);
  if (s == socket_os::kNoSocket) return false;
  if (!ConnectWithin(s, address, timeout_ms)) {
    socket_os::Close(s);
    return false;
  }
  socket_os::SetNoDelay(s);
  handle_ = s;
  return true;
}

// Folds the reset code -2 into -1 for callers that do not tell the two apart; 0 still means that
// the peer has ended its side.
long TcpStream::Receive(char* buffer, size_t size, int timeout_ms) {
  long n = ReceiveOrReset(buffer, size, timeout_ms);
  return n == -2 ? -1 : n;
}

// Has no time limit and may block while the peer does not read. False can come after part of the
// bytes has gone out, so the caller cannot simply send them again.
bool TcpStream::SendAll(std::string_view bytes) {
  if (!Valid()) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    SocketError error = SocketError::kNone;
    long n = socket_os::SendOnce(handle_, bytes.data() + sent, bytes.size() - sent, error);
    if (n < 0) {
      if (error == SocketError::kInterrupted) continue;
      return false;
    }
    // One call may take only a part: if 600 of 1000 bytes went, the next round sends the remaining
    // 400 from offset 600.
    sent += static_cast<size_t>(n);
  }
  return true;
}

void TcpStream::ShutdownSend() {
  if (Valid()) socket_os::ShutdownSend(handle_);
}

// Returns the byte count, 0 at the end of the stream, -2 when the connection was reset or aborted,
// and -1 for a time-out, an invalid stream or another error. The timeout covers the wait for
// readability.
long TcpStream::ReceiveOrReset(char* buffer, size_t size, int timeout_ms) {
  if (!Valid()) return -1;
  if (!WaitReadableWithin(handle_, timeout_ms)) return -1;
  for (;;) {
    SocketError error = SocketError::kNone;
    long n = socket_os::ReceiveOnce(handle_, buffer, size, error);
    if (n >= 0) return n;
    if (error == SocketError::kReset || error == SocketError::kAborted) return -2;
    if (error != SocketError::kInterrupted) return -1;
  }
}

void TcpStream::Reset() {
  if (!Valid()) return;
  // Must come before Close(), which gives up the handle this option is set on.
  socket_os::SetHardClose(handle_);
  Close();
}

void TcpStream::Close() {
  if (Valid()) {
    socket_os::Close(handle_);
    // Marks the stream as empty, so a repeated Close() does nothing and cannot hit a handle number
    // the system has reused.
    handle_ = -1;
  }
}

// Replaces an earlier listener, which is gone even when this call fails. The port and handle are
// stored only once bind and listen have both succeeded.
bool TcpListener::Listen(int port, const std::string& ipv4) {
  Close();
  SocketAddress address;
  if (!socket_os::Start() || !LoopbackAddress(ipv4, port, address)) return false;
  intptr_t s = socket_os::Open(kFamilyIpv4);
  if (s == socket_os::kNoSocket) return false;
  int bound = 0;
  if (!socket_os::Bind(s, address, bound) || !socket_os::Listen(s)) {
    socket_os::Close(s);
    return false;
  }
  // Keeps the port reported by Bind rather than the requested one, since a request for port 0 lets
  // the system choose.
  port_ = bound;
  handle_ = s;
  return true;
}

// Not listening, a time-out and a failed accept all give the same invalid stream, so the caller
// has to test it before use.
TcpStream TcpListener::Accept(int timeout_ms) {
  if (handle_ == -1) return TcpStream();
  if (!WaitReadableWithin(handle_, timeout_ms)) return TcpStream();
  intptr_t s = socket_os::AcceptOnce(handle_);
  if (s == socket_os::kNoSocket) return TcpStream();
  socket_os::SetNoDelay(s);
  return TcpStream(s);
}

void TcpListener::Close() {
  if (handle_ != -1) {
    socket_os::Close(handle_);
    handle_ = -1;
  }
}

}  // namespace velmora::platform
