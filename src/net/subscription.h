// Subscription download on a worker thread: three attempts (device headers, then a plain user
// agent, then through the user's running tunnel), the body decoded into keys, and the expiry text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/stored_values.h"
#include "base/texts.h"
#include "net/device_identity.h"

namespace velmora {

inline constexpr uint32_t kSubscriptionTimeoutMs = 14000;

// What "subscription-userinfo" says: bytes sent and received, the allowance and the expiry
// (Unix seconds). A part the provider left out is -1 (unknown), never 0.
struct UsageInfo {
  int64_t upload = -1, download = -1, total = -1, expire = -1;
  bool operator==(const UsageInfo&) const = default;
};
UsageInfo ParseUserInfo(std::string_view value);

// "profile-title": the text as it stands, or decoded when it reads "base64:..."; one line of
// printable text of at most 100 characters, empty when nothing usable is left.
std::string ProfileTitle(std::string_view value);

// "profile-update-interval": whole hours from 1 to a year; 0 when the value is none of these.
int32_t UpdateIntervalHours(std::string_view value);

// A body that is a web page (a login or error page) rather than a list: by its content type or
// by how it starts.
bool IsWebPage(std::string_view content_type, std::string_view body);

struct SubscriptionResult {
  bool ok = false;  // at least one key was obtained
  Message error;
  std::vector<std::pair<std::string, std::string>> keys;  // (name, url) in body order
  std::vector<Message> errors;                            // one per rejected key
  std::string expiry_text;
  UsageInfo usage;
  std::string title;         // ProfileTitle, empty when the provider sent none
  int32_t update_hours = 0;  // UpdateIntervalHours, 0 when the provider sent none
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The six headers of the first attempt, in order.
HeaderPairs DeviceHeaders(const DeviceFacts& device);

// The first attempt's headers for a header mode ("full", "anonymous", "off"; anything else is
// "full"): full sends DeviceHeaders; anonymous the OS family and anon_id as the device id, no
// computer name, model or version; off only a plain user agent. Only full reads the device.
HeaderPairs RequestHeaders(std::string_view mode, const DeviceFacts& device, std::string_view anon_id);
// The same for this machine, reading only what the mode sends.
HeaderPairs RequestHeadersHere(std::string_view mode, const std::filesystem::path& data_dir, std::string_view anon_id);
// The headers as lines "Name: value", one per line, as the request carries them.
std::string HeaderPreview(const HeaderPairs& headers);
// A new random id for the anonymous mode: 32 lowercase hexadecimal characters.
std::string NewAnonymousId();

struct FetchOptions {
  // Each wait of an attempt. An attempt ends at the latest after twice this, the whole download
  // (all three attempts) after three times this, so a server that trickles bytes cannot keep it
  // busy. Tests shrink it; the client always uses the default.
  uint32_t timeout_ms = kSubscriptionTimeoutMs;
  std::optional<DeviceFacts> device;  // unset: this machine's (ReadDeviceFacts of data_dir)
  std::string header_mode = kHeadersFull;   // RequestHeaders' mode
  std::string anon_id;                // the anonymous mode's device id
  // A stop request cancels the attempt in flight and makes no further one (the result is then
  // not ok).
  std::stop_token stop;
};

// url is trimmed before use; port is the local HTTP port of a running tunnel, or 0. active_text
// is the expiry text of a subscription that names no expiry of its own. A body that passed the
// 32 MiB limit is an error (BodyTooLarge), never a partial list.
SubscriptionResult FetchSubscription(const std::string& url, int port, const std::filesystem::path& data_dir,
                                     const std::string& active_text, const FetchOptions& options = {});

// The stored expiry of a "subscription-userinfo" value's expire= time relative to now (Unix
// seconds): StoredExpiry's form in local time, or empty when the value names no usable time.
std::string ExpiryText(std::string_view value, int64_t now);

}  // namespace velmora
