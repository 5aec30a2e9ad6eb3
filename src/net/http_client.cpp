// The portable half of the HTTP client: URL check, redirects, the overall deadline, header block,
// header map, error texts and the best-of-four latency loop. The transport is
// platform/http_transport.h; it makes one exchange and never follows a redirect itself, so the
// redirect rules below are the same on every system.
#include "net/http_client.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/text.h"

namespace velmora {

Message FormatApiError(std::string_view name, unsigned long code) {
  return Message(TextId::WithCode, std::string(name), code);
}

Message HttpErrorText(const platform::TransportResult& result) {
  using platform::HttpFailure;
  switch (result.failure) {
    case HttpFailure::kNone: return {};
    case HttpFailure::kInvalidUrl: return Message(TextId::HttpInvalidUrl);
    case HttpFailure::kApiStep: return FormatApiError(result.api_step, result.code);
    case HttpFailure::kTimeout: return Message(TextId::HttpTimeout);
    case HttpFailure::kCannotConnect: return Message(TextId::HttpCannotConnect);
    case HttpFailure::kNameNotResolved: return Message(TextId::HttpNameNotFound);
    case HttpFailure::kTls: return Message(TextId::HttpTlsError);
    // Shares the general text below, which carries the transport's code so the cause can still be
    // looked up.
    case HttpFailure::kOther: break;
  }
  return Message(TextId::HttpOtherError, result.code);
}

bool IsHttpUrl(std::string_view url) {
  size_t prefix = 0;
  if (StartsWithNoCase(url, "http://")) {
    prefix = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    prefix = 8;
  } else {
    return false;
  }
  std::string_view rest = url.substr(prefix);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  return !authority.empty() && authority[0] != ':';
}

bool IsSecureOrLoopbackUrl(std::string_view url) {
  if (!IsHttpUrl(url)) return false;
  if (StartsWithNoCase(url, "https://")) return true;
  // The host is compared whole and in lower case, so "localhost.example.com" does not pass as
  // loopback. "[::1]" keeps its brackets because UrlHost returns them.
  const std::string host = UrlHost(url);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string WithoutFragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

namespace {

// The least time that must remain before the overall deadline for HttpGet to start another
// exchange.
constexpr std::chrono::milliseconds kLeastTimeForARequest{10};

struct UrlParts {
  std::string scheme;     // lower case
  std::string authority;  // user info, host and port as written
  std::string path;       // from the first "/" up to the query; may be empty
  std::string query;      // from "?" on; may be empty
};

std::optional<UrlParts> SplitHttpUrl(std::string_view url) {
  std::string whole = WithoutFragment(url);
  if (!IsHttpUrl(whole)) return std::nullopt;
  size_t colon = whole.find("://");
  UrlParts parts;
  parts.scheme = ToLower(std::string_view(whole).substr(0, colon));
  std::string_view rest = std::string_view(whole).substr(colon + 3);
  // A failed search returns npos; taking the smaller of it and the size lets the later substr
  // calls accept the position.
  size_t end = std::min(rest.find_first_of("/?"), rest.size());
  parts.authority = std::string(rest.substr(0, end));
  std::string_view tail = rest.substr(end);
  size_t q = std::min(tail.find('?'), tail.size());
  parts.path = std::string(tail.substr(0, q));
  parts.query = std::string(tail.substr(q));
  return parts;
}

// "scheme:" at the start of a reference (letters first, then letters, digits, "+", "-", ".").
std::optional<std::string> ReferenceScheme(std::string_view reference) {
  size_t i = 0;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (reference.empty() || !alpha(reference[0])) return std::nullopt;
  while (i < reference.size() && (alpha(reference[i]) || (reference[i] >= '0' && reference[i] <= '9') ||
                                  reference[i] == '+' || reference[i] == '-' || reference[i] == '.')) {
    ++i;
  }
  // The colon must directly follow the scheme characters: "a/b:c" stops at the slash and is
  // treated as a relative path.
  if (i >= reference.size() || reference[i] != ':') return std::nullopt;
  return ToLower(reference.substr(0, i));
}

bool IsRedirectStatus(int status) {
  // Other 3xx codes, such as 304, are not followed; HttpGet hands them back as the answer.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string UrlHost(std::string_view url) {
  std::optional<UrlParts> parts = SplitHttpUrl(url);
  if (!parts) return "";
  std::string_view host = parts->authority;
  size_t at = host.rfind('@');
  if (at != std::string_view::npos) host = host.substr(at + 1);
  if (!host.empty() && host[0] == '[') {
    // The colons inside an IPv6 address must not be taken for the port separator, so the cut is
    // made after "]". Without a closing bracket the whole rest is kept.
    host = host.substr(0, std::min(host.find(']'), host.size() - 1) + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return ToLower(host);
}

// Works out the next address of a redirect chain. An empty result does not mean failure: HttpGet
// then returns the response it has, 3xx status included.
std::optional<std::string> RedirectTarget(std::string_view url, int status,
                                          const std::map<std::string, std::string>& headers) {
  if (!IsRedirectStatus(status)) return std::nullopt;
  // The lower-case name matches because ParseHeaderBlock stores names in lower case.
  auto it = headers.find("location");
  if (it == headers.end()) return std::nullopt;
  std::optional<UrlParts> base = SplitHttpUrl(url);
  if (!base) return std::nullopt;
  const std::string location = WithoutFragment(Trim(it->second));
  // Also reached by a Location of only a fragment, such as "#top", since that is removed first.
  if (location.empty()) return std::nullopt;
  for (char c : location) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  const std::string origin = base->scheme + "://" + base->authority;
  std::string target;
  if (ReferenceScheme(location)) {
    target = location;
  } else if (StartsWith(location, "//")) {
    target = base->scheme + ":" + location;
  } else if (location[0] == '/') {
    target = origin + location;
  } else if (location[0] == '?') {
    // A query-only reference keeps the current path: from "/a/b", "?x=2" leads to "/a/b?x=2".
    target = origin + (base->path.empty() ? "/" : base->path) + location;
  } else {
    size_t slash = base->path.rfind('/');
    // A relative path replaces what follows the last slash: from "/a/b", "c" leads to "/a/c". Dot
    // segments such as "../" are passed on as written.
    target = origin + (slash == std::string::npos ? "/" : base->path.substr(0, slash + 1)) + location;
  }
  std::optional<UrlParts> next = SplitHttpUrl(target);
  if (!next) return std::nullopt;  // not a web address: the 3xx itself is the answer
  // A chain that began on https does not step down to plain http; the redirect response is
  // returned instead.
  if (base->scheme == "https" && next->scheme == "http") return std::nullopt;
  return target;
}

std::string BuildHeaderBlock(const HttpHeaders& headers) {
  std::string block;
  for (const auto& [name, value] : headers) block += name + ": " + value + "\r\n";
  return block;
}

std::map<std::string, std::string> ParseHeaderBlock(std::string_view raw) {
  std::map<std::string, std::string> map;
  for (const std::string& line : SplitLines(raw)) {
    size_t colon = line.find(':');
    // Skips lines without a colon, such as the status line.
    if (colon == std::string::npos) continue;
    // Splits at the first colon, so a value may contain more of them, as a Location URL does. When
    // a name repeats, the last value wins.
    map[ToLower(Trim(std::string_view(line).substr(0, colon)))] = Trim(std::string_view(line).substr(colon + 1));
  }
  return map;
}

// Runs the redirect loop: each round sends one exchange, then ends with an answer or an error, or
// moves url to the next target.
HttpResponse HttpGet(const HttpRequest& request) {
  using Clock = std::chrono::steady_clock;
  HttpResponse response;
  std::string url = WithoutFragment(request.url);
  if (!IsHttpUrl(url)) {
    response.error = Message(TextId::HttpInvalidUrl);
    return response;
  }
  const Clock::time_point start = Clock::now();
  // By default the whole chain, not each hop, gets twice the timeout: 5000 ms allows 10 s.
  // Widening to 64 bits before doubling avoids overflow.
  SteadyTime deadline = start + std::chrono::milliseconds(2 * static_cast<uint64_t>(request.timeout_ms));
  if (request.deadline && *request.deadline < deadline) deadline = *request.deadline;
  // deadline can only shorten the default, while download_deadline replaces it outright and may
  // lie later, which a long download needs.
  if (request.download_deadline) deadline = *request.download_deadline;
  const std::string home_host = UrlHost(url);
  // Never reset, so a chain that goes from host A to B and back to A still uses the headers for
  // other hosts when the request supplies them.
  bool left_home = false;

  platform::TransportRequest t;
  t.timeout_ms = request.timeout_ms;
  t.proxy = request.proxy;
  t.read_body = request.read_body;
  t.body_limit = request.max_body_bytes;
  t.on_body = request.on_body;
  t.deadline = deadline;
  t.stop = request.stop;
  for (int hop = 0;; ++hop) {
    // Once the chain has left the URL's own host, the headers meant for it stay behind.
    if (UrlHost(url) != home_host) left_home = true;
    const HttpHeaders& headers = left_home && request.other_host_headers ? *request.other_host_headers : request.headers;
    // Tested on each hop before anything is sent, so a redirect cannot lead an https_only request
    // to a plain address outside loopback.
    if (request.https_only && !IsSecureOrLoopbackUrl(url)) {
      response.error = Message(TextId::HttpNotSecure);
      return response;
    }
    // Only the address and the headers change from hop to hop; the deadline and stop token set
    // above span the chain.
    t.url = url;
    t.header_block = BuildHeaderBlock(headers);
    const Clock::time_point sent = Clock::now();
    platform::TransportResult r;
    // A system's timed wait may end a millisecond or two before the deadline it was given; a
    // request started in what is left could not be answered in time and would only reach the
    // server as a dangling connection.
    if (deadline - sent < kLeastTimeForARequest) {
      r.failure = platform::HttpFailure::kTimeout;
    } else {
      r = platform::HttpTransportGet(t);
    }
    // Comes before the failure check so that a cancelled exchange is reported as cancelled and not
    // as whatever error the abort caused.
    if (request.stop.stop_requested()) {
      response.error = Message(TextId::HttpCancelled);  // what arrived, if anything, is incomplete
      return response;
    }
    if (r.failure != platform::HttpFailure::kNone) {
      response.error = HttpErrorText(r);
      return response;
    }
    std::map<std::string, std::string> headers_in = ParseHeaderBlock(r.raw_headers);
    std::optional<std::string> next = RedirectTarget(url, r.status, headers_in);
    if (!next) {
      // ok means an HTTP answer arrived, whatever its status: a 404 is ok too, so callers must
      // look at status.
      response.ok = true;
      response.status = r.status;
      response.body = std::move(r.body);
      response.body_cut = r.body_cut;
      response.headers = std::move(headers_in);
      // Time spent on earlier hops plus the last exchange: a final request sent 120 ms after the
      // start that takes 80 ms reports 200.
      response.elapsed_ms = std::chrono::duration<double, std::milli>(sent - start).count() + r.elapsed_ms;
      return response;
    }
    // hop starts at 0, so kMaxHttpRedirects redirects are followed and the next one is an error.
    if (hop == kMaxHttpRedirects) {
      platform::TransportResult failed;
      failed.failure = platform::HttpFailure::kOther;
      failed.code = kRedirectFailedCode;
      response.error = HttpErrorText(failed);
      return response;
    }
    url = std::move(*next);
  }
}

// Maps one timed request to whole milliseconds, or -1 for no answer or a status outside 200..399.
// 37.9 becomes 37 and 0.4 becomes 1, so a success is always positive.
int TimedGetResult(bool responded, int status, double elapsed_ms) {
  if (!responded || status < 200 || status > 399) return -1;
  int ms = static_cast<int>(std::floor(elapsed_ms));
  return ms < 1 ? 1 : ms;
}

// Takes the smallest of four timings. Only the first must succeed; later failures are ignored, so
// 80, 45, -1, 50 gives 45.
int BestOfFourLatency(const std::function<int()>& timed_get, const std::function<void()>& pause) {
  int best = timed_get();
  if (best < 0) return -1;
  for (int i = 0; i < 3; ++i) {
    pause();
    int value = timed_get();
    if (value > 0 && value < best) best = value;
  }
  return best;
}

int MeasureUrlLatency(const std::string& url, const std::string& proxy, uint32_t timeout_ms, std::stop_token stop) {
  if (!StartsWith(url, "http://") && !StartsWith(url, "https://")) return -1;
  // The four requests share this one connection object, which is released when the function
  // returns.
  std::unique_ptr<platform::LatencyConnection> connection =
      platform::OpenLatencyConnection(WithoutFragment(url), proxy, timeout_ms, stop);
  if (!connection) return -1;
  const int best = BestOfFourLatency(
      [&] {
        int status = 0;
        double elapsed = 0;
        // After a stop the remaining rounds send nothing and count as failed, leaving only the
        // short pauses to run out.
        bool responded = !stop.stop_requested() && connection->TimedRequest(status, elapsed);
        return TimedGetResult(responded, status, elapsed);
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); });
  // A stop discards even a timing already measured, so a cancelled run is not shown as a result.
  return stop.stop_requested() ? -1 : best;
}

}  // namespace velmora
