// A small synchronous HTTP client for worker threads: HttpGet (status, headers, body, time to the
// headers, a Russian error text) and MeasureUrlLatency (best of four GETs on one kept-alive connection).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_transport.h"
#include "version.h"

namespace velmora {

inline constexpr size_t kMaxHttpBodyBytes = 33554432;  // 32 MiB

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in list order
  uint32_t timeout_ms = 10000;
  std::string proxy;  // "host:port" of an HTTP proxy; empty means a direct connection
  bool read_body = true;
};

struct HttpResponse {
  bool ok = false;  // a response (any status) was received
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names trimmed and lower-cased, values trimmed
  std::string error;                           // user-facing text when not ok
  double elapsed_ms = 0;
};

HttpResponse HttpGet(const HttpRequest& request);

// Latency of url in whole ms (at least 1), or -1: the first GET must succeed and also pays for
// the connection set-up; three more follow 15 ms apart and the smallest positive value wins.
int MeasureUrlLatency(const std::string& url, const std::string& proxy, uint32_t timeout_ms);

// The best-of-four loop over any timed request (-1 is a failure), with its pause between tries.
int BestOfFourLatency(const std::function<int()>& timed_get, const std::function<void()>& pause);

// Whole milliseconds of one timed GET: -1 without a response or for a status outside 200..399.
int TimedGetResult(bool responded, int status, double elapsed_ms);

// name + " (код " + code + ")".
std::string FormatApiError(std::string_view name, unsigned long code);

// The user-facing text of a transport failure.
std::string HttpErrorText(const platform::TransportResult& result);

// True for "http://" or "https://" (any letter case) followed by a non-empty host.
bool IsHttpUrl(std::string_view url);

// Name + ": " + value + "\r\n" for each pair.
std::string BuildHeaderBlock(const std::vector<std::pair<std::string, std::string>>& headers);

// Every line with a colon gives lower-cased trimmed name -> trimmed value; later lines win.
std::map<std::string, std::string> ParseHeaderBlock(std::string_view raw);

}  // namespace velmora
