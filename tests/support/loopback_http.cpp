// The scripted loopback HTTP/1.1 server: one accept thread, one thread per connection, every
// wait bounded so Stop() always returns quickly.
#include "loopback_http.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace velmora::test {
namespace {

// The accept thread hands each connection to the worker pool, where Serve reads a request, gets
// its response from Pick, sends it and loops for the next request until something calls for
// closing. mutex_ guards the script (queue, handler, routes) and the recorded requests, which
// tests and connections use at the same time. Waits are cut into short steps with a look at stop_
// between them, so a new wait in this code has to do the same or Stop() will hang on its join.
constexpr int kPollMs = 25;
constexpr size_t kMaxRequestHead = 1 << 20;

std::string Lower(std::string text) {
  for (char& c : text) {
    // Converts ASCII letters only, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string TrimSpaces(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

const char* Phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The path of a request target: query removed, and for absolute-form the scheme and authority.
std::string PathOf(const std::string& target) {
  std::string path = target;
  size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  size_t q = path.find('?');
  if (q != std::string::npos) path.resize(q);
  return path;
}

bool NoBodyStatus(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  std::string want = Lower(name);
  for (const auto& [n, v] : headers) {
    if (Lower(n) == want) return v;
  }
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  std::string want = Lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return Lower(h.first) == want; });
}

std::vector<std::string> RecordedRequest::HeaderNames() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(Lower(h.first));
  return names;
}

LoopbackHttpServer::LoopbackHttpServer() {
  // On failure port_ stays 0 and no thread starts; Stop() copes with that through joinable().
  if (!listener_.Listen(0)) return;
  port_ = listener_.Port();
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() { Stop(); }

void LoopbackHttpServer::Stop() {
  stop_ = true;
  // The accept thread must end first, because it posts to workers_, which the next line destroys.
  if (accept_thread_.joinable()) accept_thread_.join();
  workers_.reset();  // each connection's loop has seen the stop: joined here
  listener_.Close();
}

std::string LoopbackHttpServer::Url(const std::string& path) const { return "http://" + HostPort() + path; }

std::string LoopbackHttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

void LoopbackHttpServer::Enqueue(ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(response));
}

void LoopbackHttpServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void LoopbackHttpServer::Route(const std::string& path, ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(response);
}

std::vector<RecordedRequest> LoopbackHttpServer::Requests() const {
  // The caller gets a copy made under the lock, so it can look through it while connections record
  // more.
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t LoopbackHttpServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void LoopbackHttpServer::AcceptLoop() {
  while (!stop_) {
    platform::TcpStream stream = listener_.Accept(kPollMs);
    // No connection in this round: back to the stop_ check.
    if (!stream.Valid()) continue;
    int number = ++connections_;
    // The shared pointer keeps the lambda copyable; Serve takes the stream out of it when the job
    // runs.
    auto shared = std::make_shared<platform::TcpStream>(std::move(stream));
    workers_->Post([this, shared, number] { Serve(std::move(*shared), number); });
  }
}

bool LoopbackHttpServer::SleepUnlessStopped(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    // Sleeps at most 10 ms at a time, so a long delay still notices Stop() soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
  }
  return !stop_;
}

ScriptedResponse LoopbackHttpServer::Pick(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before any answer goes out, so a client that has its response can rely on the
    // request being in Requests(). The same lock covers taking from the queue, so two connections
    // never get the same queued response.
    requests_.push_back(request);
    if (!queue_.empty()) {
      ScriptedResponse r = std::move(queue_.front());
      queue_.erase(queue_.begin());
      return r;
    }
    // Copied here and called after the lock is released, so a handler may itself call Enqueue or
    // Requests without a deadlock.
    handler = handler_;
    if (!handler) {
      auto it = routes_.find(PathOf(request.target));
      if (it != routes_.end()) return it->second;
    }
  }
  if (handler) return handler(request);
  ScriptedResponse r;
  if (PathOf(request.target) == "/generate_204") {
    r.status = 204;
  } else {
    r.status = 404;
    r.body = "not found";
  }
  return r;
}

void LoopbackHttpServer::Serve(platform::TcpStream stream, int connection) {
  // Lives across requests: bytes that arrive behind one request are the start of the next.
  std::string buffer;
  char chunk[16384];
  while (!stop_) {
    // Read one request head.
    size_t end = buffer.find("\r\n\r\n");
    while (end == std::string::npos && !stop_) {
      long n = stream.Receive(chunk, sizeof(chunk), kPollMs);
      if (n == 0) return;  // the client closed
      if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
      if (buffer.size() > kMaxRequestHead) return;
      // The whole buffer is searched again, since the blank line may be split between two chunks.
      end = buffer.find("\r\n\r\n");
    }
    // Stop() can end the loop above with no head found, and then end must not be used.
    if (stop_) return;
    std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);

    RecordedRequest request;
    request.connection = connection;
    size_t line_end = head.find("\r\n");
    request.request_line = head.substr(0, line_end);
    size_t sp1 = request.request_line.find(' ');
    size_t sp2 = request.request_line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 != std::string::npos) {
      request.method = request.request_line.substr(0, sp1);
      // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the 8 - 3 - 1 = 4
      // characters from position 4. Without a second space it runs to the end of the line.
      request.target = request.request_line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    }
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      // The last header has no line end of its own, because the head was cut off before the blank
      // line.
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) request.headers.emplace_back(line.substr(0, colon), TrimSpaces(line.substr(colon + 1)));
      pos = next + 2;
    }
    // A request body (not expected from GET) is skipped by its length.
    std::string length_text = request.Header("Content-Length");
    size_t body_length = length_text.empty() ? 0 : static_cast<size_t>(std::strtoull(length_text.c_str(), nullptr, 10));
    while (buffer.size() < body_length && !stop_) {
      long n = stream.Receive(chunk, sizeof(chunk), kPollMs);
      if (n == 0) return;
      if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
    }
    buffer.erase(0, std::min(body_length, buffer.size()));

    ScriptedResponse response = Pick(request);
    // The delay comes before the drop, so a response with both set stays silent first and then
    // closes.
    if (response.delay_ms > 0 && !SleepUnlessStopped(response.delay_ms)) return;
    if (response.drop_connection) return;

    bool client_close = Lower(request.Header("Connection")) == "close";
    bool cut = response.cut_body_at >= 0;
    // An endless body has no length, and a cut one falls short of its length, so neither
    // connection can carry another response.
    bool close = response.close_after || client_close || response.endless_body || cut;
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      (response.reason.empty() ? Phrase(response.status) : response.reason) + "\r\n";
    // HEAD gets no body, but the length written below is still that of the scripted one.
    bool has_body = !NoBodyStatus(response.status) && request.method != "HEAD";
    // "Content-Length: 0" on a 204 as the public generate_204 endpoints send it.
    if (response.chunked) {
      out += "Transfer-Encoding: chunked\r\n";
    } else if (response.content_length && !response.endless_body && response.status != 304 && response.status >= 200) {
      out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    if (close) out += "Connection: close\r\n";
    for (const auto& [n, v] : response.headers) out += n + ": " + v + "\r\n";
    out += "\r\n";
    std::string body;
    if (has_body && response.chunked) {
      // A body of 2500 bytes goes out as pieces of 1000, 1000 and 500 with the hex sizes 3e8, 3e8
      // and 1f4. The zero-size chunk after the loop ends it, and is all that an empty body sends.
      for (size_t at = 0; at < response.body.size(); at += 1000) {
        std::string piece = response.body.substr(at, 1000);
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        body += size + piece + "\r\n";
      }
      body += "0\r\n\r\n";
    } else if (has_body) {
      body = response.body;
    }
    // Cut only after the length header was built from the full body. The minimum keeps resize from
    // padding a shorter body with zero bytes; for a chunked body the count includes the chunk
    // framing.
    if (cut) body.resize(std::min(body.size(), static_cast<size_t>(response.cut_body_at)));
    // Sends bytes at once, or one byte every trickle_ms; false when the client went away or Stop().
    auto send = [&](const std::string& bytes, bool trickle) {
      if (!trickle) return stream.SendAll(bytes);
      for (char c : bytes) {
        if (!stream.SendAll(std::string(1, c)) || !SleepUnlessStopped(response.trickle_ms)) return false;
      }
      return true;
    };
    const bool trickle = response.trickle_ms > 0;
    if (!send(out, trickle && response.trickle_head)) return;
    if (response.endless_body) {
      std::string block = response.endless_block.empty() ? std::string(64 * 1024, 'x') : response.endless_block;
      while (!stop_ && send(block, trickle)) {
      }
      return;
    }
    if (!send(body, trickle)) return;
    if (cut && response.hold_after_cut) {
      // Whatever the client sends is discarded; the wait ends when it closes or on Stop().
      while (!stop_ && stream.Receive(chunk, sizeof(chunk), kPollMs) != 0) {
      }
      return;
    }
    // Without a length, closing the connection is how the client learns that a plain body is
    // complete.
    if (close || (!response.content_length && has_body)) {
      // Only the sending side is closed, so the client sees the end of the response while this
      // side keeps reading. Closing a socket with unread data can reset the connection and lose
      // bytes still on their way.
      stream.ShutdownSend();
      // Let the client read everything before the socket goes away.
      auto linger_end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!stop_ && std::chrono::steady_clock::now() < linger_end) {
        if (stream.Receive(chunk, sizeof(chunk), kPollMs) == 0) break;
      }
      return;
    }
  }
}

int UnusedLoopbackPort() {
  platform::TcpListener probe;
  // Port 0 lets the system choose a free number; a result of 0 means that nothing could be bound.
  if (!probe.Listen(0)) return 0;
  int port = probe.Port();
  probe.Close();
  return port;
}

}  // namespace velmora::test
