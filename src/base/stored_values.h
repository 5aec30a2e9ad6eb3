// Texts that files and peers rely on: constants of the store, never sentences. servers.json keeps
// the subscription's state in `expire` as one of these keywords or in StoredExpiry's form, and
// today's and older clients read those bytes back; they are written byte for byte as here and
// shown to the user through the catalogue (ExpireForDisplay).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/texts.h"

namespace velmora {

inline constexpr const char kExpireNone[] = "НЕТ ПОДПИСКИ";
inline constexpr const char kExpireManual[] = "РУЧНЫЕ КЛЮЧИ";
inline constexpr const char kExpireActive[] = "АКТИВНА";
// The stored form of a known expiry: kExpiryPrefix + "dd.mm.yyyy" + " (" + days + kExpirySuffix.
inline constexpr const char kExpiryPrefix[] = "ДО ";
inline constexpr const char kExpirySuffix[] = " ДН.)";

// A subscription's header mode: what its requests tell the provider about the device.
inline constexpr const char kHeadersFull[] = "full";            // the device headers
inline constexpr const char kHeadersAnonymous[] = "anonymous";  // a random id of its own, OS family only
inline constexpr const char kHeadersOff[] = "off";              // a plain user agent

// "ДО dd.mm.yyyy (N ДН.)".
std::string StoredExpiry(std::string_view date, uint64_t days);

// What the subscription line shows for a stored `expire` value: the keywords and the stored
// expiry form through the catalogue, any other text (a provider's own) as it stands.
Message ExpireForDisplay(std::string_view stored);

}  // namespace velmora
