// HTTP transport on Linux with libcurl, behaving like the Windows WinHTTP one: TLS 1.2 or newer
// with verification, gzip/deflate, redirects handed back to the caller, a proxy used even for
// loopback, per-phase time-outs (no progress for timeout_ms), the overall deadline, and the body
// limit.
#include "platform/http_transport.h"
#include "version.h"

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_ca_mutex;
std::string g_ca_file;  // empty: the system's store

std::string TrustedCaFile() {
  std::lock_guard<std::mutex> lock(g_ca_mutex);
  return g_ca_file;
}

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// State shared with curl's callbacks during one transfer.
struct Transfer {
  Clock::time_point start;
  Clock::time_point last_activity;
  Clock::time_point headers_done;
  bool have_headers = false;
  uint32_t timeout_ms = 0;
  Clock::time_point deadline = Clock::time_point::max();
  bool timed_out = false;
  bool keep_body = true;
  bool stop_at_body = false;  // the caller does not want the body: end the transfer at its start
  size_t body_limit = 0;
  bool limit_hit = false;
  std::function<void(size_t, size_t)> on_body;
  CURL* curl = nullptr;
  std::string raw_headers;
  std::string body;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string line(data, n);
  t->last_activity = Clock::now();
  if (line.rfind("HTTP/", 0) == 0) {
    t->raw_headers.clear();  // a new response (after a redirect or an interim answer) begins
    t->have_headers = false;
  }
  if (line == "\r\n" || line == "\n") {
    t->headers_done = t->last_activity;
    t->have_headers = true;
  } else {
    t->raw_headers += line;
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_activity = Clock::now();
  if (t->stop_at_body) return CURL_WRITEFUNC_ERROR;
  if (!t->keep_body) return n;
  t->body.append(data, n);
  if (t->body_limit > 0 && t->body.size() > t->body_limit) {
    t->limit_hit = true;
    return CURL_WRITEFUNC_ERROR;  // stop reading: the cut body still counts
  }
  if (t->on_body) {
    curl_off_t length = -1;
    if (t->curl) curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->on_body(t->body.size(), length > 0 ? static_cast<size_t>(length) : 0);
  }
  return n;
}

// Whether a transfer must end now: nothing arrived for timeout_ms (a stand-in for WinHTTP's
// receive time-out), or its deadline passed.
bool MustEnd(const Transfer& t) {
  Clock::time_point now = Clock::now();
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_activity).count();
  return idle > static_cast<long long>(t.timeout_ms) || now >= t.deadline;
}

// Called by curl while the transfer runs (at least once a second).
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (MustEnd(*t)) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

// Sets curl's own overall limit to what is left until the deadline (it ends the transfer at
// that moment even while bytes trickle in); false when nothing is left.
bool LimitToDeadline(CURL* curl, Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 0L);
    return true;
  }
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  return true;
}

// curl_easy_perform that a stop request ends at once: the transfer runs on a multi handle whose
// wait the stopping thread wakes (curl's progress callback alone would notice only about once a
// second). multi is kept by the caller when the connection is to be reused.
constexpr int kIdleCheckMs = 50;

CURLcode Perform(CURLM* multi, CURL* curl, const std::stop_token& stop) {
  if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  {
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        CURLMsg* message = curl_multi_info_read(multi, &left);
        result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_GOT_NOTHING;
        break;
      }
      if (stop.stop_requested()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // The idle limit is looked at in the progress callback, which runs on each perform: a
      // short wait ends a silent transfer within kIdleCheckMs of its limit, not up to a second
      // after it (a real-delay probe of a silent node read 3 s for its 2 s time-out).
      curl_multi_poll(multi, nullptr, 0, kIdleCheckMs, nullptr);
    }
  }
  curl_multi_remove_handle(multi, curl);
  return result;
}

HttpFailure Classify(CURLcode code) {
  switch (code) {
    case CURLE_OK: return HttpFailure::kNone;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpFailure::kInvalidUrl;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::kTimeout;
    case CURLE_COULDNT_CONNECT: return HttpFailure::kCannotConnect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::kNameNotResolved;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED: return HttpFailure::kTls;
    default: return HttpFailure::kOther;
  }
}

// Options common to a single GET and a latency connection.
void SetCommonOptions(CURL* curl, const std::string& url, const std::string& proxy, uint32_t timeout_ms,
                      Transfer* transfer) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, velmora::kHttpUserAgent);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca = TrustedCaFile();
  if (!ca.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  // An explicit proxy even for loopback targets, or none at all: the environment never decides.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.empty() ? "" : ("http://" + proxy).c_str());
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer);
}

// Splits "Name: value\r\n" lines into a curl header list.
curl_slist* HeaderList(const std::string& block) {
  curl_slist* list = nullptr;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find("\r\n", pos);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(pos, end - pos);
    if (!line.empty()) {
      // "Name:" alone would make curl drop the header; "Name;" sends it with an empty value.
      if (line.back() == ':' || (line.size() >= 2 && line.compare(line.size() - 2, 2, ": ") == 0)) {
        line = line.substr(0, line.find_last_of(':')) + ";";
      }
      list = curl_slist_append(list, line.c_str());
    }
    pos = end + 2;
  }
  return list;
}

class CurlLatencyConnection : public LatencyConnection {
 public:
  CurlLatencyConnection(CURL* curl, uint32_t timeout_ms, std::stop_token stop)
      : curl_(curl), multi_(curl_multi_init()), stop_(std::move(stop)) {
    transfer_.timeout_ms = timeout_ms;
    transfer_.keep_body = false;
    headers_ = curl_slist_append(nullptr, "Connection: keep-alive");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
  }
  ~CurlLatencyConnection() override {
    if (multi_) curl_multi_cleanup(multi_);
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }
  Transfer* transfer() { return &transfer_; }

  bool TimedRequest(int& status, double& elapsed_ms) override {
    transfer_.start = transfer_.last_activity = Clock::now();
    transfer_.deadline = transfer_.start + std::chrono::milliseconds(2 * static_cast<uint64_t>(transfer_.timeout_ms));
    transfer_.timed_out = false;
    transfer_.have_headers = false;
    transfer_.raw_headers.clear();
    LimitToDeadline(curl_, transfer_.deadline);
    // One multi handle for every request keeps the connection alive between them.
    CURLcode code = multi_ ? Perform(multi_, curl_, stop_) : CURLE_FAILED_INIT;
    if (code != CURLE_OK || !transfer_.have_headers) return false;
    long response = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response);
    status = static_cast<int>(response);
    elapsed_ms = std::chrono::duration<double, std::milli>(transfer_.headers_done - transfer_.start).count();
    return true;
  }

 private:
  CURL* curl_;
  CURLM* multi_;
  std::stop_token stop_;
  curl_slist* headers_ = nullptr;
  Transfer transfer_;
};

}  // namespace

void InitHttpTransport() { EnsureCurl(); }

TransportResult HttpTransportGet(const TransportRequest& request) {
  EnsureCurl();
  TransportResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.failure = HttpFailure::kApiStep;
    result.api_step = "curl_easy_init";
    return result;
  }
  Transfer transfer;
  transfer.timeout_ms = request.timeout_ms;
  transfer.deadline = request.deadline;
  transfer.keep_body = request.read_body;
  transfer.stop_at_body = !request.read_body;
  transfer.body_limit = request.body_limit;
  transfer.on_body = request.on_body;
  transfer.curl = curl;
  SetCommonOptions(curl, request.url, request.proxy, request.timeout_ms, &transfer);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // the caller follows redirects by its own rules
  curl_slist* headers = HeaderList(request.header_block);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  transfer.start = transfer.last_activity = Clock::now();
  CURLcode code = CURLE_OPERATION_TIMEDOUT;
  if (LimitToDeadline(curl, transfer.deadline)) {
    CURLM* multi = curl_multi_init();
    code = multi ? Perform(multi, curl, request.stop) : CURLE_FAILED_INIT;
    if (multi) curl_multi_cleanup(multi);
  }
  bool cut = code == CURLE_WRITE_ERROR && transfer.limit_hit;
  if (!request.read_body && code == CURLE_WRITE_ERROR) cut = true;
  if (code != CURLE_OK && !cut) {
    result.failure = transfer.timed_out ? HttpFailure::kTimeout : Classify(code);
    result.code = static_cast<unsigned long>(code);
  } else if (!transfer.have_headers) {
    result.failure = HttpFailure::kOther;
    result.code = static_cast<unsigned long>(CURLE_GOT_NOTHING);
  } else {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    result.raw_headers = std::move(transfer.raw_headers);
    result.body = std::move(transfer.body);
    result.body_cut = transfer.limit_hit;
    result.elapsed_ms = std::chrono::duration<double, std::milli>(transfer.headers_done - transfer.start).count();
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return result;
}

std::unique_ptr<LatencyConnection> OpenLatencyConnection(const std::string& url, const std::string& proxy,
                                                         uint32_t timeout_ms, std::stop_token stop) {
  EnsureCurl();
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) return nullptr;
  CURL* curl = curl_easy_init();
  if (!curl) return nullptr;
  auto connection = std::make_unique<CurlLatencyConnection>(curl, timeout_ms, std::move(stop));
  SetCommonOptions(curl, url, proxy, timeout_ms, connection->transfer());
  return connection;
}

bool SetTrustedCaFile(const std::filesystem::path& pem_file) {
  std::lock_guard<std::mutex> lock(g_ca_mutex);
  g_ca_file = pem_file.string();
  return true;
}

}  // namespace velmora::platform
