// FetchSubscription and ExpiryText.
#include "net/subscription.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "keys/key_list.h"
#include "base/text.h"
#include "net/http_client.h"
#include "platform/clock.h"

namespace velmora {
namespace {

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool Failed(const HttpResponse& r) { return !r.ok || r.status >= 400; }

}  // namespace

std::vector<std::pair<std::string, std::string>> DeviceHeaders(const DeviceFacts& device) {
  return {
      {"User-Agent", "Happ/4.7.2/" + device.os_name + " (" + device.computer_name + ")"},
      {"Accept", "*/*"},
      {"x-hwid", device.device_id},
      {"x-device-os", device.os_name},
      {"x-ver-os", device.os_version},
      {"x-device-model", device.computer_name},
  };
}

SubscriptionResult FetchSubscription(const std::string& url, int port, const std::filesystem::path& data_dir,
                                     const std::string& active_text, const FetchOptions& options) {
  SubscriptionResult result;
  const HttpHeaders plain = {{"User-Agent", "Happ/4.7.2"}, {"Accept", "*/*"}};
  const std::stop_token& stop = options.stop;
  HttpRequest request;
  request.stop = stop;
  request.url = Trim(url);
  request.timeout_ms = options.timeout_ms;
  request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * uint64_t{options.timeout_ms});
  request.headers = DeviceHeaders(options.device ? *options.device : ReadDeviceFacts(data_dir));
  // The device headers are for the provider the user named: a redirect elsewhere gets the plain ones.
  request.other_host_headers = plain;
  HttpResponse r = HttpGet(request);

  if (Failed(r) && !stop.stop_requested()) {
    // Some providers refuse unknown device headers: retry as a plain client.
    request.headers = plain;
    HttpResponse r2 = HttpGet(request);
    if (!Failed(r2)) r = std::move(r2);
  }
  if (Failed(r) && port > 0 && !stop.stop_requested()) {
    // The provider may be blocked on this network: go through the user's own tunnel.
    request.proxy = "127.0.0.1:" + std::to_string(port);
    HttpResponse r3 = HttpGet(request);
    if (r3.ok) r = std::move(r3);
  }
  if (!r.ok) {
    result.error = Message(TextId::SubscriptionUnavailable, r.error);
    return result;
  }
  if (r.status >= 400) {
    result.error = Message(TextId::SubscriptionHttpStatus, r.status);
    return result;
  }
  if (r.body_cut) {
    // Its last line was cut in the middle: importing it would store a damaged key.
    result.error = Message(TextId::SubscriptionUnavailable, Message(TextId::BodyTooLarge));
    return result;
  }

  ImportResult p = ParseImportText(r.body);
  result.keys = std::move(p.keys);
  result.errors = std::move(p.errors);
  result.expiry_text = active_text;
  auto info = r.headers.find("subscription-userinfo");
  if (info != r.headers.end()) {
    std::string text = ExpiryText(info->second, UnixNow());
    if (!text.empty()) result.expiry_text = text;
  }
  if (!p.expiry_text.empty()) result.expiry_text = p.expiry_text;

  if (result.keys.empty()) {
    result.error = result.errors.empty() ? Message(TextId::NoSupportedNodes) : result.errors.front();
    return result;
  }
  result.ok = true;
  return result;
}

std::string ExpiryText(std::string_view value, int64_t now) {
  for (const std::string& raw : Split(value, ';')) {
    std::string piece = Trim(raw);
    if (!StartsWith(piece, "expire=")) continue;
    const char* digits = piece.c_str() + 7;
    char* end = nullptr;
    errno = 0;
    long long number = std::strtoll(digits, &end, 10);
    if (end == digits || errno == ERANGE || number <= 0) return "";
    std::tm tm = platform::LocalTime(number);
    char date[64] = {};
    if (std::strftime(date, sizeof(date), "%d.%m.%Y", &tm) == 0) return "";
    // Unsigned difference: exact whenever number > now, whatever the magnitudes.
    uint64_t days = number > now ? (static_cast<uint64_t>(number) - static_cast<uint64_t>(now)) / 86400 : 0;
    return StoredExpiry(date, days);
  }
  return "";
}

}  // namespace velmora
