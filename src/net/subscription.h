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

struct SubscriptionResult {
  bool ok = false;  // at least one key was obtained
  Message error;
  std::vector<std::pair<std::string, std::string>> keys;  // (name, url) in body order
  std::vector<Message> errors;                            // one per rejected key
  std::string expiry_text;
};

// The six headers of the first attempt, in order.
std::vector<std::pair<std::string, std::string>> DeviceHeaders(const DeviceFacts& device);

struct FetchOptions {
  // Each wait of an attempt. An attempt ends at the latest after twice this, the whole download
  // (all three attempts) after three times this, so a server that trickles bytes cannot keep it
  // busy. Tests shrink it; the client always uses the default.
  uint32_t timeout_ms = kSubscriptionTimeoutMs;
  std::optional<DeviceFacts> device;  // unset: this machine's (ReadDeviceFacts of data_dir)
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
