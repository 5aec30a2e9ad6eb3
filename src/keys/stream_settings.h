// The streamSettings object of an Xray outbound (transport and TLS/REALITY layer), built from the
// query parameters of a share link or from a parameter map made out of a VMess object.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/texts.h"
#include "keys/parsed_node.h"

namespace velmora {

// Parameter name -> value, both already percent-decoded.
using ParamMap = std::map<std::string, std::string, std::less<>>;

// The value stored under name when it is there and not empty; otherwise the default.
std::string Param(const ParamMap& map, std::string_view name, std::string_view fallback = {});
// The parameter, lower-cased, is exactly "1", "true" or "yes".
bool FlagParam(const ParamMap& map, std::string_view name);
// Comma-separated list: pieces trimmed, empty pieces dropped. May be an empty array.
Json ListParam(std::string_view text);

// Adds pinnedPeerCertSha256 / verifyPeerCertByName to a tlsSettings object when the map asks.
void ApplyCertPinning(Json& tls, const ParamMap& map);

// host is the server address (the default TLS server name). On failure returns nothing and puts
// the reason into error.
std::optional<Json> BuildStreamSettings(const ParamMap& map, std::string_view host,
                                        std::string_view default_security, Message& error);

}  // namespace velmora
