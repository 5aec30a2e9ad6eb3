// FetchSubscription and ExpiryText.
#include "net/subscription.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "keys/key_list.h"
#include "base/text.h"
#include "net/http_client.h"
#include "platform/clock.h"
#include "platform/device_info.h"

namespace velmora {
namespace {

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An HTTP status of 400 or more counts as a failure even though the transfer itself succeeded, so
// a refusal by the provider leads to the next attempt just as a lost connection does.
bool Failed(const HttpResponse& r) { return !r.ok || r.status >= 400; }

const char kPlainAgent[] = "Happ/4.7.2";

// The leading decimal digits of text as a non-negative number; nullopt without a digit or past
// the range of int64.
std::optional<int64_t> LeadingCount(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string Header(const HttpResponse& r, const char* name) {
  const auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

}  // namespace

UsageInfo ParseUserInfo(std::string_view value) {
  UsageInfo info;
  for (const std::string& raw : Split(value, ';')) {
    const std::string piece = Trim(raw);
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = ToLower(Trim(piece.substr(0, eq)));
    const std::optional<int64_t> number = LeadingCount(piece.substr(eq + 1));
    if (!number) continue;
    if (name == "upload") info.upload = *number;
    if (name == "download") info.download = *number;
    if (name == "total") info.total = *number;
    // An expiry of 0 is how providers say "never": no date to count down to.
    if (name == "expire" && *number > 0) info.expire = *number;
  }
  return info;
}

std::string ProfileTitle(std::string_view value) {
  std::string text = Trim(value);
  if (StartsWithNoCase(text, "base64:")) {
    std::optional<std::string> decoded = Base64Decode(Trim(text.substr(7)));
    text = decoded ? *decoded : std::string();
  }
  return QuotedText(text, 100);
}

int32_t UpdateIntervalHours(std::string_view value) {
  const std::string text = Trim(value);
  const std::optional<int64_t> hours = LeadingCount(text);
  if (!hours || *hours < 1 || *hours > 24 * 366) return 0;
  return static_cast<int32_t>(*hours);
}

bool IsWebPage(std::string_view content_type, std::string_view body) {
  if (ToLower(content_type).find("text/html") != std::string::npos) return true;
  size_t i = 0;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") i = 3;  // a byte order mark
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
  const std::string start = ToLower(body.substr(i, 16));
  return StartsWith(start, "<!doctype html") || StartsWith(start, "<html") || StartsWith(start, "<head") ||
         StartsWith(start, "<body");
}

HeaderPairs RequestHeaders(std::string_view mode, const DeviceFacts& device, std::string_view anon_id) {
  if (mode == kHeadersOff) return {{"User-Agent", kPlainAgent}, {"Accept", "*/*"}};
  if (mode == kHeadersAnonymous) {
    return {
        {"User-Agent", std::string(kPlainAgent) + "/" + device.os_name},
        {"Accept", "*/*"},
        {"x-hwid", std::string(anon_id)},
        {"x-device-os", device.os_name},
    };
  }
  return DeviceHeaders(device);
}

HeaderPairs RequestHeadersHere(std::string_view mode, const std::filesystem::path& data_dir, std::string_view anon_id) {
  DeviceFacts device;
  if (mode == kHeadersOff || mode == kHeadersAnonymous) {
    device.os_name = DeviceOsName();  // nothing else is sent, so nothing else is read
  } else {
    device = ReadDeviceFacts(data_dir);
  }
  return RequestHeaders(mode, device, anon_id);
}

std::string HeaderPreview(const HeaderPairs& headers) {
  std::string text;
  for (const auto& [name, value] : headers) text += name + ": " + value + "\n";
  return text;
}

std::string NewAnonymousId() {
  unsigned char random[16] = {};
  platform::RandomBytes(random, sizeof(random));
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (const unsigned char b : random) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

HeaderPairs DeviceHeaders(const DeviceFacts& device) {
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
  const HttpHeaders plain = {{"User-Agent", kPlainAgent}, {"Accept", "*/*"}};
  const std::stop_token& stop = options.stop;
  HttpRequest request;
  request.stop = stop;
  request.url = Trim(url);
  request.timeout_ms = options.timeout_ms;
  request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * uint64_t{options.timeout_ms});
  request.headers = options.device ? RequestHeaders(options.header_mode, *options.device, options.anon_id)
                                   : RequestHeadersHere(options.header_mode, data_dir, options.anon_id);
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
  if (p.keys.empty() && IsWebPage(Header(r, "content-type"), r.body)) {
    // A login or error page: its lines are no keys, and saying so beats a decoding error.
    result.error = Message(TextId::SubscriptionWebPage);
    return result;
  }
  result.keys = std::move(p.keys);
  result.errors = std::move(p.errors);
  result.expiry_text = active_text;
  auto info = r.headers.find("subscription-userinfo");
  if (info != r.headers.end()) {
    std::string text = ExpiryText(info->second, UnixNow());
    if (!text.empty()) result.expiry_text = text;
    result.usage = ParseUserInfo(info->second);
  }
  if (!p.expiry_text.empty()) result.expiry_text = p.expiry_text;
  result.title = ProfileTitle(Header(r, "profile-title"));
  result.update_hours = UpdateIntervalHours(Header(r, "profile-update-interval"));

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
