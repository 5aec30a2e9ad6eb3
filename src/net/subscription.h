// Subscription download on a worker thread: three attempts (device headers, then a plain user
// agent, then through the user's running tunnel), the body decoded into keys, and the expiry text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

inline constexpr uint32_t kSubscriptionTimeoutMs = 14000;

struct SubscriptionResult {
  bool ok = false;  // at least one key was obtained
  std::string error;
  std::vector<std::pair<std::string, std::string>> keys;  // (name, url) in body order
  std::vector<std::string> errors;                        // one text per rejected key
  std::string expiry_text;
};

// The six headers of the first attempt, in order; the salt file lives in data_dir.
std::vector<std::pair<std::string, std::string>> DeviceHeaders(const std::filesystem::path& data_dir);

// url is trimmed before use; port is the local HTTP port of a running tunnel, or 0. active_text
// is the expiry text of a subscription that names no expiry of its own.
SubscriptionResult FetchSubscription(const std::string& url, int port, const std::filesystem::path& data_dir,
                                     const std::string& active_text);

// The display text of a "subscription-userinfo" value's expire= time relative to now (Unix
// seconds): "ДО dd.mm.yyyy (N ДН.)" in local time, or empty when the value names no usable time.
std::string ExpiryText(std::string_view value, int64_t now);

}  // namespace velmora
