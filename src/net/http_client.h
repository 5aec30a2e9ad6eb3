// A small synchronous HTTP client for worker threads: HttpGet (status, headers, body, time to the
// headers, what went wrong) and MeasureUrlLatency (best of four GETs on one kept-alive connection).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/texts.h"
#include "platform/http_transport.h"
#include "version.h"

namespace velmora {

inline constexpr size_t kMaxHttpBodyBytes = 33554432;  // 32 MiB
// Redirects followed at most, as WinHTTP does; one more is a failed redirect.
inline constexpr int kMaxHttpRedirects = 10;
// The error number of a failed redirect (too many hops): WinHTTP's own, used on every system so
// the text reads the same everywhere.
inline constexpr unsigned long kRedirectFailedCode = 12156;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using SteadyTime = std::chrono::steady_clock::time_point;

struct HttpRequest {
  std::string url;      // a #fragment is never sent
  HttpHeaders headers;  // sent in list order
  uint32_t timeout_ms = 10000;  // each wait: resolve, connect, send, and for data to arrive
  std::string proxy;  // "host:port" of an HTTP proxy; empty means a direct connection
  bool read_body = true;
  // Sent in place of `headers` from the first redirect hop that leads to a host other than the
  // one the URL names (unset: `headers` go everywhere). Keeps device headers with their host.
  std::optional<HttpHeaders> other_host_headers;
  // The whole request (every redirect hop, headers and body) ends by the earlier of this moment
  // and twice timeout_ms after it starts, with the time-out text: a server that trickles bytes
  // never holds a request longer than that.
  std::optional<SteadyTime> deadline;
  // A long download instead ends by this moment (each wait still bounded by timeout_ms).
  std::optional<SteadyTime> download_deadline;
  // A stop request cancels the request at once (the response is not ok).
  std::stop_token stop;
  // A longer body is cut there (body_cut); downloads of a core set their own bound.
  size_t max_body_bytes = kMaxHttpBodyBytes;
  // Every hop must be https (plain http only to a loopback address): a redirect elsewhere fails.
  bool https_only = false;
  // Progress of the final response's body: bytes so far and the announced length (0: unknown).
  std::function<void(size_t received, size_t total)> on_body;
};

struct HttpResponse {
  bool ok = false;  // a response (any status) was received
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names trimmed and lower-cased, values trimmed
  Message error;                               // what went wrong when not ok
  double elapsed_ms = 0;                       // from sending the first request to the final headers
  bool body_cut = false;                       // the body passed kMaxHttpBodyBytes and was cut there
};

HttpResponse HttpGet(const HttpRequest& request);

// Latency of url in whole ms (at least 1), or -1: the first GET must succeed and also pays for
// the connection set-up; three more follow 15 ms apart and the smallest positive value wins.
// A stop request ends the measurement at once with -1.
int MeasureUrlLatency(const std::string& url, const std::string& proxy, uint32_t timeout_ms, std::stop_token stop = {});

// The best-of-four loop over any timed request (-1 is a failure), with its pause between tries.
int BestOfFourLatency(const std::function<int()>& timed_get, const std::function<void()>& pause);

// Whole milliseconds of one timed GET: -1 without a response or for a status outside 200..399.
int TimedGetResult(bool responded, int status, double elapsed_ms);

// "name (code N)": a system call that failed with its code.
Message FormatApiError(std::string_view name, unsigned long code);

// What a transport failure says to the user.
Message HttpErrorText(const platform::TransportResult& result);

// True for an https:// URL, or an http:// one whose host is 127.0.0.1, localhost or [::1].
bool IsSecureOrLoopbackUrl(std::string_view url);

// True for "http://" or "https://" (any letter case) followed by a non-empty host.
bool IsHttpUrl(std::string_view url);

// url without its "#fragment".
std::string WithoutFragment(std::string_view url);

// The lower-cased host of an http(s) URL (no user info, no port, IPv6 brackets kept).
std::string UrlHost(std::string_view url);

// Where a response to a GET of url sends the client next: the Location of a 301, 302, 303, 307
// or 308 resolved against url, without its fragment. nullopt when the response is the answer: any
// other status, no Location, a target that is not http(s), or a step from https down to http.
std::optional<std::string> RedirectTarget(std::string_view url, int status,
                                          const std::map<std::string, std::string>& headers);

// Name + ": " + value + "\r\n" for each pair.
std::string BuildHeaderBlock(const HttpHeaders& headers);

// Every line with a colon gives lower-cased trimmed name -> trimmed value; later lines win.
std::map<std::string, std::string> ParseHeaderBlock(std::string_view raw);

}  // namespace velmora
