// The portable half of the HTTP client: URL check, header block, header map, error texts and the
// best-of-four latency loop. The transport is platform/http_transport.h.
#include "net/http_client.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "base/text.h"

namespace velmora {

std::string FormatApiError(std::string_view name, unsigned long code) {
  return std::string(name) + " (код " + std::to_string(code) + ")";
}

std::string HttpErrorText(const platform::TransportResult& result) {
  using platform::HttpFailure;
  switch (result.failure) {
    case HttpFailure::kNone: return "";
    case HttpFailure::kInvalidUrl: return "Неверный URL";
    case HttpFailure::kApiStep: return FormatApiError(result.api_step, result.code);
    case HttpFailure::kTimeout: return "Тайм-аут";
    case HttpFailure::kCannotConnect: return "Не удалось подключиться";
    case HttpFailure::kNameNotResolved: return "Домен не найден";
    case HttpFailure::kTls: return "Ошибка TLS-сертификата";
    case HttpFailure::kOther: break;
  }
  return "Сетевая ошибка (код " + std::to_string(result.code) + ")";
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

std::string BuildHeaderBlock(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string block;
  for (const auto& [name, value] : headers) block += name + ": " + value + "\r\n";
  return block;
}

std::map<std::string, std::string> ParseHeaderBlock(std::string_view raw) {
  std::map<std::string, std::string> map;
  for (const std::string& line : SplitLines(raw)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    map[ToLower(Trim(std::string_view(line).substr(0, colon)))] = Trim(std::string_view(line).substr(colon + 1));
  }
  return map;
}

HttpResponse HttpGet(const HttpRequest& request) {
  HttpResponse response;
  if (!IsHttpUrl(request.url)) {
    response.error = "Неверный URL";
    return response;
  }
  platform::TransportRequest t;
  t.url = request.url;
  t.header_block = BuildHeaderBlock(request.headers);
  t.timeout_ms = request.timeout_ms;
  t.proxy = request.proxy;
  t.read_body = request.read_body;
  t.body_limit = kMaxHttpBodyBytes;
  platform::TransportResult r = platform::HttpTransportGet(t);
  if (r.failure != platform::HttpFailure::kNone) {
    response.error = HttpErrorText(r);
    return response;
  }
  response.ok = true;
  response.status = r.status;
  response.body = std::move(r.body);
  response.headers = ParseHeaderBlock(r.raw_headers);
  response.elapsed_ms = r.elapsed_ms;
  return response;
}

int TimedGetResult(bool responded, int status, double elapsed_ms) {
  if (!responded || status < 200 || status > 399) return -1;
  int ms = static_cast<int>(std::floor(elapsed_ms));
  return ms < 1 ? 1 : ms;
}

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

int MeasureUrlLatency(const std::string& url, const std::string& proxy, uint32_t timeout_ms) {
  if (!StartsWith(url, "http://") && !StartsWith(url, "https://")) return -1;
  std::unique_ptr<platform::LatencyConnection> connection = platform::OpenLatencyConnection(url, proxy, timeout_ms);
  if (!connection) return -1;
  return BestOfFourLatency(
      [&] {
        int status = 0;
        double elapsed = 0;
        bool responded = connection->TimedRequest(status, elapsed);
        return TimedGetResult(responded, status, elapsed);
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); });
}

}  // namespace velmora
