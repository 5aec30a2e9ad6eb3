// HTTP transport on Windows with WinHTTP: a named proxy with "<-loopback>" (so loopback targets
// use it too), TLS 1.2/1.3 with a TLS 1.2 fallback, the four time-outs and the overall deadline,
// gzip/deflate, redirects handed back to the caller, and the body limit.
#include "platform/http_transport.h"
#include "platform/windows/utf16.h"
#include "version.h"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cwchar>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#ifndef WINHTTP_OPTION_DECOMPRESSION
#define WINHTTP_OPTION_DECOMPRESSION 118
#endif
#ifndef WINHTTP_DECOMPRESSION_FLAG_GZIP
#define WINHTTP_DECOMPRESSION_FLAG_GZIP 0x00000001
#define WINHTTP_DECOMPRESSION_FLAG_DEFLATE 0x00000002
#endif

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kTls12 = 0x00000800;
constexpr DWORD kTls12And13 = 0x00002800;

// Closes a WinHTTP handle when it goes out of scope.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// While alive, a stop request closes the request handle from the stopping thread: a WinHTTP call
// blocked on it then fails at once. The handle is closed exactly once, here or by its owner.
class CloseOnStop {
 public:
  CloseOnStop(const std::stop_token& stop, Handle& request)
      : request_(request), release_{this}, callback_(stop, Closer{this}) {}
  CloseOnStop(const CloseOnStop&) = delete;
  CloseOnStop& operator=(const CloseOnStop&) = delete;

 private:
  struct Closer {
    CloseOnStop* self;
    void operator()() const {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (!self->closed_) WinHttpCloseHandle(self->request_.h);
      self->closed_ = true;
    }
  };
  // Destroyed after callback_ (whose destructor waits for a callback running elsewhere): a handle
  // closed here is not closed again by its owner.
  struct Release {
    CloseOnStop* self;
    ~Release() {
      if (self->closed_) self->request_.h = nullptr;
    }
  };

  Handle& request_;
  std::mutex mutex_;
  bool closed_ = false;
  Release release_;
  std::stop_callback<Closer> callback_;
};

struct CrackedUrl {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path + extra information, "/" when both are empty
  bool secure = false;
};

bool Crack(const std::string& url, CrackedUrl& out) {
  std::wstring wide = Widen(url);
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof(uc);
  // Lengths without buffers: WinHTTP points into `wide` instead of copying, so any URL length fits.
  uc.dwHostNameLength = static_cast<DWORD>(-1);
  uc.dwUrlPathLength = static_cast<DWORD>(-1);
  uc.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &uc)) return false;
  auto part = [](const wchar_t* text, DWORD length) { return text ? std::wstring(text, length) : std::wstring(); };
  out.host = part(uc.lpszHostName, uc.dwHostNameLength);
  out.port = uc.nPort;
  out.path = part(uc.lpszUrlPath, uc.dwUrlPathLength);
  // The extra information is the query and the fragment; a fragment never goes on the wire.
  std::wstring extra = part(uc.lpszExtraInfo, uc.dwExtraInfoLength);
  out.path += extra.substr(0, extra.find(L'#'));
  if (out.path.empty()) out.path = L"/";
  out.secure = uc.nScheme == INTERNET_SCHEME_HTTPS;
  return !out.host.empty();
}

HINTERNET OpenSession(const std::string& proxy) {
  if (proxy.empty()) {
    return WinHttpOpen(velmora::kHttpUserAgentWide, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  std::wstring name = Widen(proxy);
  return WinHttpOpen(velmora::kHttpUserAgentWide, WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(), L"<-loopback>", 0);
}

#ifndef WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT
#define WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT 7
#endif

// Sets the waits of the next blocking step on request: each at most timeout_ms, and never past
// the deadline, so a server that keeps sending a byte now and then cannot hold the request. The
// wait for the response headers is bounded the same way (some WinHTTP implementations keep a
// separate, longer limit for it). False when the deadline has passed.
bool LimitNextStep(HINTERNET request, uint32_t timeout_ms, Clock::time_point deadline) {
  long long wait = timeout_ms;
  if (deadline != Clock::time_point::max()) {
    long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (left < wait) wait = left;
  }
  int t = wait < 1 ? 1 : static_cast<int>(wait);
  WinHttpSetTimeouts(request, t, t, t, t);
  DWORD response_wait = static_cast<DWORD>(t);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_wait, sizeof(response_wait));
  return true;
}

// Redirects come back to the caller as they are.
void DisableRedirects(HINTERNET request) {
  DWORD features = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));
}

void ConfigureSession(HINTERNET session, uint32_t timeout_ms) {
  DWORD protocols = kTls12And13;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
    protocols = kTls12;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
  }
  int t = static_cast<int>(timeout_ms);
  WinHttpSetTimeouts(session, t, t, t, t);
}

HttpFailure Classify(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine's WinHTTP passes the socket's own time-out code through
      return HttpFailure::kTimeout;
    case ERROR_WINHTTP_CANNOT_CONNECT: return HttpFailure::kCannotConnect;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return HttpFailure::kNameNotResolved;
    case ERROR_WINHTTP_SECURE_FAILURE: return HttpFailure::kTls;
    default: return HttpFailure::kOther;
  }
}

int QueryStatus(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<int>(status);
}

std::string QueryRawHeaders(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return std::string();
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::string();
  }
  return Narrow(buffer.data(), size / sizeof(wchar_t));
}

enum class BodyEnd { kComplete, kCut, kFailed };

// Reads the body into out (or discards it when out is null) until its end, more than limit
// bytes (limit 0: no limit: kCut), or a failed step (kFailed with the system's error in code; a
// passed deadline is a time-out).
BodyEnd ReadBody(HINTERNET request, std::string* out, size_t limit, uint32_t timeout_ms, Clock::time_point deadline,
                 DWORD& code, const std::function<void(size_t, size_t)>& on_body = {}, size_t total = 0) {
  std::string scratch;
  std::string& body = out ? *out : scratch;
  for (;;) {
    DWORD available = 0;
    if (!LimitNextStep(request, timeout_ms, deadline)) {
      code = ERROR_WINHTTP_TIMEOUT;
      return BodyEnd::kFailed;
    }
    if (!WinHttpQueryDataAvailable(request, &available)) {
      code = GetLastError();
      return BodyEnd::kFailed;
    }
    if (available == 0) return BodyEnd::kComplete;
    size_t old = body.size();
    body.resize(old + available);
    DWORD read = 0;
    if (!LimitNextStep(request, timeout_ms, deadline)) {
      body.resize(old);
      code = ERROR_WINHTTP_TIMEOUT;
      return BodyEnd::kFailed;
    }
    if (!WinHttpReadData(request, &body[old], available, &read)) {
      body.resize(old);
      code = GetLastError();
      return BodyEnd::kFailed;
    }
    body.resize(old + read);
    if (read == 0) return BodyEnd::kComplete;
    if (out && limit > 0 && body.size() > limit) return BodyEnd::kCut;
    if (out && on_body) on_body(body.size(), total);
    if (!out) body.clear();
  }
}

// A header value as text, or empty when the response has none.
std::wstring QueryHeaderText(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return std::wstring();
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::wstring();
  }
  return std::wstring(buffer.data(), size / sizeof(wchar_t));
}

// Whether a complete-looking body is shorter than its Content-Length: the connection ended early.
// (Some WinHTTP implementations report such an end as a normal one.) An encoded body's length
// names the encoded bytes, so only an unencoded body is compared.
bool EndedBeforeItsLength(HINTERNET request, int status, size_t received) {
  if (status < 200 || status == 204 || status == 304) return false;
  if (!QueryHeaderText(request, WINHTTP_QUERY_CONTENT_ENCODING).empty()) return false;
  std::wstring length = QueryHeaderText(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (length.empty()) return false;
  unsigned long long announced = 0;
  for (wchar_t c : length) {
    if (c < L'0' || c > L'9') return false;
    if (announced > (~0ULL - 9) / 10) return false;
    announced = announced * 10 + static_cast<unsigned>(c - L'0');
  }
  return received < announced;
}

class WinHttpLatencyConnection : public LatencyConnection {
 public:
  WinHttpLatencyConnection(HINTERNET session, HINTERNET connection, std::wstring path, bool secure, uint32_t timeout_ms,
                           std::stop_token stop)
      : session_(session),
        connection_(connection),
        path_(std::move(path)),
        secure_(secure),
        timeout_ms_(timeout_ms),
        stop_(std::move(stop)) {}

  bool TimedRequest(int& status, double& elapsed_ms) override {
    Handle request(WinHttpOpenRequest(connection_.h, L"GET", path_.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, secure_ ? WINHTTP_FLAG_SECURE : 0));
    if (!request.h) return false;
    // A latency probe times one exchange: a 3xx answer is the result, not a hop to follow.
    DisableRedirects(request.h);
    CloseOnStop cancel(stop_, request);
    auto start = Clock::now();
    auto deadline = start + std::chrono::milliseconds(2 * static_cast<uint64_t>(timeout_ms_));
    if (!LimitNextStep(request.h, timeout_ms_, deadline) ||
        !WinHttpSendRequest(request.h, L"Connection: keep-alive\r\n", static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA,
                            0, 0, 0) ||
        !LimitNextStep(request.h, timeout_ms_, deadline) || !WinHttpReceiveResponse(request.h, nullptr)) {
      return false;
    }
    auto end = Clock::now();
    status = QueryStatus(request.h);
    DWORD code = 0;
    ReadBody(request.h, nullptr, 0, timeout_ms_, deadline, code);
    elapsed_ms = std::chrono::duration<double, std::milli>(end - start).count();
    return true;
  }

 private:
  Handle session_;
  Handle connection_;
  std::wstring path_;
  bool secure_;
  uint32_t timeout_ms_;
  std::stop_token stop_;
};

}  // namespace

// WinHTTP needs no process-wide set-up.
void InitHttpTransport() {}

TransportResult HttpTransportGet(const TransportRequest& request) {
  TransportResult result;
  CrackedUrl url;
  if (!Crack(request.url, url)) {
    result.failure = HttpFailure::kInvalidUrl;
    return result;
  }
  Handle session(OpenSession(request.proxy));
  if (!session.h) {
    result.failure = HttpFailure::kApiStep;
    result.api_step = "WinHttpOpen";
    result.code = GetLastError();
    return result;
  }
  ConfigureSession(session.h, request.timeout_ms);
  DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
  WinHttpSetOption(session.h, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof(decompression));

  Handle connection(WinHttpConnect(session.h, url.host.c_str(), url.port, 0));
  if (!connection.h) {
    result.failure = HttpFailure::kApiStep;
    result.api_step = "WinHttpConnect";
    result.code = GetLastError();
    return result;
  }
  Handle req(WinHttpOpenRequest(connection.h, L"GET", url.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req.h) {
    result.failure = HttpFailure::kApiStep;
    result.api_step = "WinHttpOpenRequest";
    result.code = GetLastError();
    return result;
  }
  DisableRedirects(req.h);
  CloseOnStop cancel(request.stop, req);

  auto fail = [&](DWORD code) {
    TransportResult failed;
    failed.code = code;
    failed.failure = Classify(code);
    return failed;
  };
  std::wstring headers = Widen(request.header_block);
  auto start = Clock::now();
  if (!LimitNextStep(req.h, request.timeout_ms, request.deadline)) return fail(ERROR_WINHTTP_TIMEOUT);
  if (!WinHttpSendRequest(req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return fail(GetLastError());
  }
  if (!LimitNextStep(req.h, request.timeout_ms, request.deadline)) return fail(ERROR_WINHTTP_TIMEOUT);
  if (!WinHttpReceiveResponse(req.h, nullptr)) return fail(GetLastError());
  result.elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  result.status = QueryStatus(req.h);
  result.raw_headers = QueryRawHeaders(req.h);
  if (request.read_body) {
    DWORD code = 0;
    size_t total = 0;
    if (request.on_body) {
      const std::wstring length = QueryHeaderText(req.h, WINHTTP_QUERY_CONTENT_LENGTH);
      total = length.empty() ? 0 : static_cast<size_t>(std::wcstoull(length.c_str(), nullptr, 10));
    }
    BodyEnd end = ReadBody(req.h, &result.body, request.body_limit, request.timeout_ms, request.deadline, code,
                           request.on_body, total);
    if (end == BodyEnd::kFailed) return fail(code);
    // A body cut short is a failed download, as on every other system: never a shorter success.
    if (end == BodyEnd::kComplete && EndedBeforeItsLength(req.h, result.status, result.body.size())) {
      return fail(ERROR_WINHTTP_CONNECTION_ERROR);
    }
    result.body_cut = end == BodyEnd::kCut;
  }
  return result;
}

std::unique_ptr<LatencyConnection> OpenLatencyConnection(const std::string& url, const std::string& proxy,
                                                         uint32_t timeout_ms, std::stop_token stop) {
  CrackedUrl cracked;
  if (!Crack(url, cracked)) return nullptr;
  HINTERNET session = OpenSession(proxy);
  if (!session) return nullptr;
  ConfigureSession(session, timeout_ms);
  HINTERNET connection = WinHttpConnect(session, cracked.host.c_str(), cracked.port, 0);
  if (!connection) {
    WinHttpCloseHandle(session);
    return nullptr;
  }
  return std::make_unique<WinHttpLatencyConnection>(session, connection, cracked.path, cracked.secure, timeout_ms,
                                                    std::move(stop));
}

bool SetTrustedCaFile(const std::filesystem::path&) { return false; }

}  // namespace velmora::platform
