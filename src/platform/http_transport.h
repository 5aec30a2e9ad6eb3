// The OS half of the HTTP client: one GET over WinHTTP (Windows) or libcurl (Linux), and a kept-
// alive connection for latency measurements. Texts, header parsing and the timing loop are portable
// (net/http_client.h); this layer only moves bytes and classifies failures.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace velmora::platform {

enum class HttpFailure {
  kNone,
  kInvalidUrl,       // the URL cannot be split into scheme, host, port and path
  kApiStep,          // a transport call failed: api_step names it, code is the system's error number
  kTimeout,          // resolve, connect, send or receive took longer than the time-out, or the deadline passed
  kCannotConnect,    // the server (or the proxy) refused or could not be reached
  kNameNotResolved,  // the host name (or the proxy's) did not resolve
  kTls,              // the TLS handshake or certificate verification failed
  kOther,            // anything else: code is the transport's own error number
};

struct TransportRequest {
  std::string url;           // absolute http:// or https:// URL without a fragment
  std::string header_block;  // "Name: value\r\n" lines, sent in order
  uint32_t timeout_ms = 10000;  // the longest wait of each step (resolve, connect, send, receive)
  // The exchange fails with kTimeout once this moment passes, however steadily bytes arrive.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::string proxy;  // "host:port" of an HTTP proxy, used even for loopback targets; empty: direct
  bool read_body = true;
  size_t body_limit = 0;  // reading stops once the body is larger than this (0: no limit)
  // Called as body bytes arrive: the bytes so far, and the announced length (0: not announced).
  std::function<void(size_t received, size_t total)> on_body;
  std::stop_token stop;   // a stop request ends the transfer at once, as a failure
};

struct TransportResult {
  HttpFailure failure = HttpFailure::kNone;
  std::string api_step;  // for kApiStep
  unsigned long code = 0;
  int status = 0;
  std::string raw_headers;  // the final response's header block, lines separated by CRLF
  std::string body;
  bool body_cut = false;  // reading stopped because the body passed body_limit
  double elapsed_ms = 0;  // from sending the request to having the response headers
};

// Sets up the HTTP library for the process. Call once on the main thread before any worker
// can make a request: its global set-up (the TLS library's among it) is meant to run before
// other threads exist, not first inside a detached worker. Later calls do nothing.
void InitHttpTransport();

// One GET exchange: a redirect is returned as it came (the caller decides whether to follow it);
// TLS 1.2 or newer with certificate verification; gzip and deflate bodies are decoded; the system
// proxy settings are never used. A body that ends before its announced length, or a cut chunked
// body, is a failure, never a shorter success.
TransportResult HttpTransportGet(const TransportRequest& request);

// A connection kept alive across several GETs of one URL.
class LatencyConnection {
 public:
  virtual ~LatencyConnection() = default;
  // One GET with "Connection: keep-alive" whose body is read and discarded; redirects are not
  // followed; the exchange ends at the latest twice the time-out after it starts. True when a
  // response arrived; status and the time from sending to the headers.
  virtual bool TimedRequest(int& status, double& elapsed_ms) = 0;
};

// Prepares a connection to url (through proxy when not empty) with every time-out set to
// timeout_ms; nullptr when the URL cannot be used or the transport cannot be set up. A stop
// request ends a running TimedRequest at once, as a failure.
std::unique_ptr<LatencyConnection> OpenLatencyConnection(const std::string& url, const std::string& proxy,
                                                         uint32_t timeout_ms, std::stop_token stop = {});

// Trust exactly the certificates of this PEM file instead of the system's store (tests use it to
// trust a private test CA). False where the transport cannot do that.
bool SetTrustedCaFile(const std::filesystem::path& pem_file);

}  // namespace velmora::platform
