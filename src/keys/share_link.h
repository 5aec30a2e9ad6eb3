// Reading one key (vless, trojan, vmess, ss, hy2/hysteria2 share links and json:// configurations)
// into a ParsedNode, or a Russian reason why it was refused. Pure and safe to call from any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keys/parsed_node.h"
#include "keys/stream_settings.h"

namespace velmora {

// The pieces of a share link.
struct ParsedUrl {
  std::string scheme;    // lower-cased
  std::string userinfo;  // before the authority's last "@", as written (not decoded)
  std::string host;      // an IPv6 literal without its brackets
  int32_t port = 0;      // 1..65535; the first of a port list
  std::string port_text; // the port as written: "443", or a list of ports and ranges "443,5000-6000"
  std::string path;      // from the first "/" of the part before "?", undecoded
  ParamMap query;        // decoded; a repeated key keeps its last value
  std::string fragment;  // decoded text after the first "#"
};

// A link whose authority has no port takes default_port when it is not 0, else is refused.
std::optional<ParsedUrl> SplitLink(std::string_view text, Message& error, int32_t default_port = 0);

// Keeps printable ASCII and two-byte characters (Latin, Cyrillic); symbols and emoji become
// spaces; runs of spaces collapse; trimmed.
std::string SanitizeName(std::string_view text);
// SanitizeName(text), or host:port when that is empty.
std::string DisplayName(std::string_view text, std::string_view host, int64_t port);

// A member as text: a non-empty string, or the decimal text of an integer; else the fallback.
std::string JsonText(const Json& object, std::string_view key, std::string_view fallback = {});

// The first element of config["outbounds"] that is an object whose protocol is none of
// freedom/blackhole/dns/loopback. Elements that are not objects, or whose protocol is not a
// string, are skipped. Null pointer when there is none.
const Json* FindProxyOutbound(const Json& config);

// The text starts (any case) with one of the known key prefixes.
bool IsKeyLine(std::string_view text);

// "json://" + base64 of the compact serialisation (raw UTF-8, no spaces).
std::string EncodeJsonKey(const Json& config);

// On failure returns nothing and sets error to the reason, which is never empty.
std::optional<ParsedNode> ParseKey(std::string_view text, Message& error);

// For readers that already looked inside a VMess key: its decoded JSON object (nothing when the
// body holds "@", is not base64 or not a JSON object), and ParseKey of that key given the object.
std::optional<Json> DecodeVmessObject(std::string_view key);
std::optional<ParsedNode> ParseVmessKey(std::string_view key, const Json& object, Message& error);

// The name the key itself gives its node, as written (percent-decoded but not cleaned): a share
// link's part after "#", a VMess key's "ps" (else its "#" part), a json:// key's "remarks"; empty
// when there is none. The node's name is the cleaned form of it; this keeps what cleaning drops,
// such as a flag emoji.
std::string KeyOwnName(std::string_view key);
// The country of the first flag emoji in text (two regional indicator symbols, U+1F1E6-U+1F1FF)
// as two capital letters, GB read as UK; empty when there is none.
std::string FlagCountry(std::string_view text);
// FlagCountry(KeyOwnName(key)), without reading the name of a key that cannot hold a flag.
std::string KeyFlagCountry(std::string_view key);

// The key with its credentials taken out, for messages about it: scheme and host:port when
// they can be read, else the scheme alone ("vless://host:443", "vmess://"). Never contains a
// user id, password or key body.
std::string RedactedKey(std::string_view text);

}  // namespace velmora
