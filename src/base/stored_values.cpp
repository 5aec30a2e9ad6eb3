// Reading and writing the store's own texts.
#include "base/stored_values.h"

namespace velmora {

std::string StoredExpiry(std::string_view date, uint64_t days) {
  return kExpiryPrefix + std::string(date) + " (" + std::to_string(days) + kExpirySuffix;
}

Message ExpireForDisplay(std::string_view stored) {
  if (stored == kExpireNone) return Message(TextId::ExpireNone);
  if (stored == kExpireActive) return Message(TextId::ExpireActive);
  if (stored == kExpireManual) return Message(TextId::ExpireManual);
  // "ДО " date " (" digits " ДН.)", nothing else: a provider's text that only looks similar
  // stays as it is.
  const std::string_view prefix = kExpiryPrefix;
  const std::string_view suffix = kExpirySuffix;
  if (stored.size() > prefix.size() + suffix.size() && stored.substr(0, prefix.size()) == prefix &&
      stored.substr(stored.size() - suffix.size()) == suffix) {
    const std::string_view middle = stored.substr(prefix.size(), stored.size() - prefix.size() - suffix.size());
    const size_t open = middle.rfind(" (");
    if (open != std::string_view::npos && open > 0 && open + 2 < middle.size()) {
      const std::string_view date = middle.substr(0, open);
      const std::string_view days = middle.substr(open + 2);
      bool digits = true;
      for (const char c : days) digits = digits && c >= '0' && c <= '9';
      if (digits) return Message(TextId::ExpiryUntil, std::string(date), std::string(days));
    }
  }
  return Message(std::string(stored));
}

}  // namespace velmora
