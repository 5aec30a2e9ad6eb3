// Share-link parser: link anatomy, display names and the outbound of every supported scheme.
#include "keys/share_link.h"

#include <array>

#include "base/text.h"
#include "keys/key_bounds.h"

namespace velmora {

namespace {

const Message kNoPort(TextId::LinkNoPort);

// Lets a refusal set its reason and return in one statement, so that no failure leaves the error
// unset.
std::optional<ParsedUrl> Fail(Message& error, Message text) {
  error = std::move(text);
  return std::nullopt;
}

}  // namespace

std::optional<ParsedUrl> SplitLink(std::string_view text, Message& error, int32_t default_port) {
  const size_t sep = text.find("://");
  if (text.size() <= 2 || sep == std::string_view::npos) return Fail(error, Message(TextId::NotALink));
  ParsedUrl url;
  url.scheme = ToLower(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);

  // The fragment goes first, so a "?", "/" or "@" inside a display name is not taken for a
  // delimiter.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = PercentDecode(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::string_view query_text;
  // The query must be cut before the search for "/", because a link without a path can still have
  // slashes in a value, as in "?path=/ws".
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    query_text = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    url.path = std::string(rest.substr(slash));
    rest = rest.substr(0, slash);
  }
  std::string_view authority = rest;
  if (authority.empty()) return Fail(error, kNoPort);
  // The last "@" divides the two, so user info may itself hold an unescaped "@".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
    if (authority.empty()) return Fail(error, kNoPort);
  }

  std::string_view host;
  std::string_view port_text;
  // port_text may become a view of this string, so it has to live until the port has been stored.
  const std::string default_text = default_port > 0 ? std::to_string(default_port) : std::string();
  // In "[::1]:443" the bracket closes at position 4, giving host "::1" and port text from position
  // 6. Anything but a colon after the bracket leaves port_text empty, and the port check below
  // refuses it.
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail(error, Message(TextId::BadIpv6));
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') {
      port_text = authority.substr(close + 2);
    } else if (close + 1 == authority.size()) {
      port_text = default_text;
    }
  } else {
    const size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos && default_text.empty()) return Fail(error, kNoPort);
    host = authority.substr(0, colon);
    port_text = colon == std::string_view::npos ? std::string_view(default_text) : authority.substr(colon + 1);
  }

  // Multi-port forms ("443,8443" or "20000-30000") use their first port.
  const std::string_view first_port = port_text.substr(0, port_text.find_first_of(",-"));
  const std::optional<int32_t> port = ParseInt(first_port);
  // Tested before the port, so a link lacking both is reported as having no host.
  if (host.empty()) return Fail(error, Message(TextId::LinkNoHost));
  if (!port || *port < 1 || *port > 65535) {
    error = Message(TextId::BadPort, QuotedText(port_text));  // quoted text never carries a terminal escape
    return std::nullopt;
  }
  // The host is percent-decoded like every other part of a link (an IPv6 zone id is written
  // "%25eth0"); what it decodes to goes into the core's document and is shown as a name, so
  // control characters and broken UTF-8 are refused.
  url.host = PercentDecode(host);
  if (!IsPrintableUtf8(url.host)) return Fail(error, Message(TextId::BadHostChar));
  url.port = *port;
  url.port_text = std::string(port_text);

  size_t start = 0;
  // The bound includes the end so that an empty query makes one harmless pass; after the last
  // piece, start becomes size + 1 and the loop stops.
  while (start <= query_text.size()) {
    size_t end = query_text.find('&', start);
    if (end == std::string_view::npos) end = query_text.size();
    const std::string_view piece = query_text.substr(start, end - start);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      // Decoding follows the splitting, so an escaped "%26" or "%3D" stays part of its key or
      // value. Only the first "=" divides, and a piece without one gets an empty value.
      std::string key = PercentDecode(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(piece.substr(eq + 1));
      url.query.insert_or_assign(std::move(key), std::move(value));
    }
    start = end + 1;
  }
  return url;
}

// Walks the bytes by UTF-8 sequence length. A flag emoji is two four-byte symbols and becomes two
// spaces, so a flag followed by " DE – 1" comes out as "DE - 1" after collapsing and trimming.
std::string SanitizeName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  // The bounds test is part of the check, so a sequence cut off by the end of the text is never
  // read past it.
  auto cont = [&](size_t i) { return i < n && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c <= 0x7E) out.push_back(static_cast<char>(c));
      i += 1;
    } else if (c >= 0xC0 && c <= 0xDF && cont(i + 1)) {
      const unsigned char second = static_cast<unsigned char>(text[i + 1]);
      if (c == 0xC2 && second <= 0x9F) {
        // U+0080..U+009F are control characters too (a terminal may read U+009B as CSI).
      } else if (c == 0xC2 && second == 0xA0) {
        out.push_back(' ');
      } else {
        out.append(text.substr(i, 2));
      }
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
      // Recognises the en dash and the em dash (U+2013 and U+2014), the only three-byte characters
      // that do not turn into a space.
      const bool dash = c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                        (static_cast<unsigned char>(text[i + 2]) == 0x93 ||
                         static_cast<unsigned char>(text[i + 2]) == 0x94);
      out.push_back(dash ? '-' : ' ');
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF7 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      out.push_back(' ');
      i += 4;
    } else {
      // A stray continuation byte or a broken sequence loses just one byte, so reading picks up
      // again at the next valid character.
      i += 1;
    }
  }
  return Trim(CollapseSpaces(out));
}

std::string DisplayName(std::string_view text, std::string_view host, int64_t port) {
  std::string name = SanitizeName(text);
  if (!name.empty()) return name;
  // The fallback is shown wherever a name is, so it passes the same filter.
  return SanitizeName(std::string(host) + ":" + std::to_string(port));
}

std::string JsonText(const Json& object, std::string_view key, std::string_view fallback) {
  if (!object.is_object()) return std::string(fallback);
  const auto it = object.find(key);
  if (it == object.end()) return std::string(fallback);
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    return s.empty() ? std::string(fallback) : s;
  }
  // Unsigned comes before the general integer test, which is also true for unsigned values in this
  // library; read as int64_t, those above its maximum would turn negative. Fractions, booleans and
  // null get the fallback.
  if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return std::string(fallback);
}

// The result points into config, so it is valid only while config lives and is not changed.
const Json* FindProxyOutbound(const Json& config) {
  if (!config.is_object()) return nullptr;
  const auto outbounds = config.find("outbounds");
  if (outbounds == config.end() || !outbounds->is_array()) return nullptr;
  for (const Json& outbound : *outbounds) {
    if (!outbound.is_object()) continue;
    std::string protocol;
    // An outbound with no protocol member at all is not skipped: the name stays empty, matches
    // none of the excluded ones, and the outbound is returned.
    if (const auto it = outbound.find("protocol"); it != outbound.end()) {
      if (!it->is_string()) continue;
      protocol = it->get<std::string>();
    }
    if (protocol == "freedom" || protocol == "blackhole" || protocol == "dns" || protocol == "loopback") continue;
    return &outbound;
  }
  return nullptr;
}

namespace {

constexpr std::array<std::string_view, 7> kKeyPrefixes = {"vless://", "vmess://",     "trojan://", "ss://",
                                                           "hy2://",   "hysteria2://", "json://"};

}  // namespace

// Looks at the prefix alone; a true result does not mean that the key can be parsed.
bool IsKeyLine(std::string_view text) {
  for (std::string_view prefix : kKeyPrefixes) {
    if (StartsWithNoCase(text, prefix)) return true;
  }
  return false;
}

std::string EncodeJsonKey(const Json& config) {
  // The replace handler substitutes U+FFFD for invalid UTF-8, where the default handler would
  // throw.
  return "json://" + Base64Encode(config.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace velmora
