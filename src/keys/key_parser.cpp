// ParseKey: dispatch on the key's prefix and the parser of each scheme, plus RedactedKey, the
// credential-free form of a key used in messages about it.
#include <cstdint>
#include <limits>
#include <optional>

#include "keys/key_bounds.h"
#include "keys/share_link.h"
#include "base/text.h"

namespace velmora {

namespace {

std::optional<ParsedNode> Refuse(Message& error, Message text) {
  error = std::move(text);
  return std::nullopt;
}

Json ServerObject(const std::string& host, int32_t port) {
  Json server = Json::object();
  server["address"] = host;
  server["port"] = port;
  return server;
}

// The three protocols of the standard link form: the same anatomy and parameters, different
// default security and settings.
enum class UrlProtocol { kVless, kTrojan, kVmess };

// VLESS, Trojan and VMess written as "scheme://id@host:port?params#name" share one reader.
std::optional<ParsedNode> ParseStandardLink(std::string_view text, UrlProtocol protocol, Message& error) {
  const bool trojan = protocol == UrlProtocol::kTrojan;
  std::optional<ParsedUrl> url = SplitLink(text, error);
  if (!url) return std::nullopt;
  if (url->userinfo.empty()) return Refuse(error, Message(trojan ? TextId::NoTrojanPassword : TextId::NoUserUuid));
  std::optional<Json> stream = BuildStreamSettings(url->query, url->host, trojan ? "tls" : "none", error);
  if (!stream) return std::nullopt;

  ParsedNode node;
  node.protocol = protocol == UrlProtocol::kVless ? "vless" : trojan ? "trojan" : "vmess";
  node.address = url->host;
  node.port = url->port;
  node.name = DisplayName(url->fragment, url->host, url->port);

  Json server = ServerObject(url->host, url->port);
  Json settings = Json::object();
  if (trojan) {
    server["password"] = PercentDecode(url->userinfo);
    settings["servers"] = Json::array({std::move(server)});
  } else {
    Json user = Json::object();
    user["id"] = PercentDecode(url->userinfo);
    if (protocol == UrlProtocol::kVless) {
      user["encryption"] = Param(url->query, "encryption", "none");
      std::string flow = Param(url->query, "flow");
      if (!flow.empty()) user["flow"] = std::move(flow);
    } else {
      // The link form is VMess AEAD only: no alterId; encryption is the user's security.
      user["alterId"] = 0;
      user["security"] = Param(url->query, "encryption", "auto");
    }
    server["users"] = Json::array({std::move(user)});
    settings["vnext"] = Json::array({std::move(server)});
  }
  node.outbound = Json::object();
  node.outbound["protocol"] = node.protocol;
  node.outbound["tag"] = "proxy";
  node.outbound["settings"] = std::move(settings);
  node.outbound["streamSettings"] = std::move(*stream);
  return node;
}

// A VMess key cut into its body and the name after "#".
struct VmessBody {
  std::string fallback_name;
  std::string_view body;
};

VmessBody SplitVmess(std::string_view text) {
  VmessBody out;
  out.body = text.substr(8);
  if (const size_t hash = out.body.find('#'); hash != std::string_view::npos) {
    out.fallback_name = PercentDecode(out.body.substr(hash + 1));
    out.body = out.body.substr(0, hash);
  }
  return out;
}

}  // namespace

std::optional<Json> DecodeVmessObject(std::string_view key) {
  if (!StartsWithNoCase(key, "vmess://")) return std::nullopt;
  const VmessBody parts = SplitVmess(key);
  if (parts.body.find('@') != std::string_view::npos) return std::nullopt;
  const std::optional<std::string> decoded = Base64Decode(parts.body);
  if (!decoded) return std::nullopt;
  Json object = Json::parse(*decoded, nullptr, false, false);
  if (!object.is_object()) return std::nullopt;
  return object;
}

namespace {

std::optional<ParsedNode> ParseVmessObject(const Json& object, const std::string& fallback_name, Message& error);

// A member that is a flag: true, or the text (or number) 1, "true", "yes".
bool JsonFlag(const Json& object, std::string_view key) {
  if (const auto it = object.find(key); it != object.end() && it->is_boolean()) return it->get<bool>();
  const std::string text = ToLower(JsonText(object, key));
  return text == "1" || text == "true" || text == "yes";
}

// The VMess object's fields as the share-link parameters they stand for, read the way the
// format's originator writes them: "type" is the header type, or gRPC's mode ("gun", "multi"),
// or XHTTP's mode; "host" is gRPC's authority; "path" is gRPC's service name and mKCP's seed.
ParamMap VmessParams(const Json& object) {
  ParamMap map;
  const std::string network = ToLower(JsonText(object, "net", "tcp"));
  map["type"] = network;
  const std::string tls = JsonText(object, "tls");
  map["security"] = tls == "tls" ? "tls" : tls == "reality" ? "reality" : "none";
  for (const char* name : {"host", "path", "sni", "alpn", "fp", "pbk", "sid"}) map[name] = JsonText(object, name);
  const std::string type = JsonText(object, "type");
  if (network == "grpc") {
    map["serviceName"] = map["path"];
    map["authority"] = map["host"];
    if (type == "multi") map["mode"] = "multi";
  } else if (network == "xhttp" || network == "splithttp") {
    if (type != "none") map["mode"] = type;
  } else {
    map["headerType"] = type;
    if (network == "kcp" || network == "mkcp") map["seed"] = map["path"];
  }
  if (JsonFlag(object, "insecure") || JsonFlag(object, "allowInsecure")) map["insecure"] = "1";
  // Without an SNI, TLS names the host header's server: a bare IP behind a CDN needs it.
  if (map["security"] == "tls" && map["sni"].empty()) {
    const std::vector<std::string> hosts = Split(map["host"], ',');
    if (!hosts.empty()) map["sni"] = Trim(hosts.front());
  }
  return map;
}

std::optional<ParsedNode> ParseVmess(std::string_view text, Message& error) {
  const VmessBody parts = SplitVmess(text);
  if (parts.body.find('@') != std::string_view::npos) return ParseStandardLink(text, UrlProtocol::kVmess, error);
  const std::optional<std::string> decoded = Base64Decode(parts.body);
  if (!decoded) return Refuse(error, Message(TextId::VmessBadBase64));
  const Json object = Json::parse(*decoded, nullptr, false, false);
  if (!object.is_object()) return Refuse(error, Message(TextId::VmessNotJson));
  return ParseVmessObject(object, parts.fallback_name, error);
}

std::optional<ParsedNode> ParseVmessObject(const Json& object, const std::string& fallback_name, Message& error) {
  const std::string address = JsonText(object, "add");
  const std::optional<int32_t> port = ParseInt(JsonText(object, "port"));
  if (address.empty() || !port || *port < 1 || *port > 65535) return Refuse(error, Message(TextId::VmessNoAddress));
  if (!IsPrintableUtf8(address)) return Refuse(error, Message(TextId::BadHostChar));

  const ParamMap map = VmessParams(object);
  std::optional<Json> stream = BuildStreamSettings(map, address, "none", error);
  if (!stream) return std::nullopt;

  ParsedNode node;
  node.protocol = "vmess";
  node.address = address;
  node.port = *port;
  node.name = DisplayName(JsonText(object, "ps", fallback_name), address, *port);

  Json user = Json::object();
  user["id"] = JsonText(object, "id");
  user["alterId"] = ParseInt(JsonText(object, "aid", "0")).value_or(0);
  user["security"] = JsonText(object, "scy", "auto");
  Json server = ServerObject(address, *port);
  server["users"] = Json::array({std::move(user)});
  node.outbound = Json::object();
  node.outbound["protocol"] = "vmess";
  node.outbound["tag"] = "proxy";
  node.outbound["settings"]["vnext"] = Json::array({std::move(server)});
  node.outbound["streamSettings"] = std::move(*stream);
  return node;
}

// The SIP002 link to split ("ss://userinfo@host:port..."), with the older all-base64 form
// decoded into it; nullopt when the older form cannot be decoded.
struct SsLink {
  std::string name_text;
  std::string link;
};

// The body after "ss://" and the name after its first "#".
std::string_view SsBody(std::string_view text, std::string* name_text) {
  std::string_view body = text.substr(5);
  if (const size_t hash = body.find('#'); hash != std::string_view::npos) {
    if (name_text != nullptr) *name_text = PercentDecode(body.substr(hash + 1));
    body = body.substr(0, hash);
  }
  return body;
}

std::optional<SsLink> SsLinkOf(std::string_view text) {
  SsLink out;
  const std::string_view body = SsBody(text, &out.name_text);
  if (body.find('@') != std::string_view::npos) {
    out.link = "ss://" + std::string(body);
    return out;
  }
  const size_t end = body.find_first_of("/?");
  const std::string_view encoded = body.substr(0, end);
  const std::optional<std::string> decoded = Base64Decode(encoded);
  if (!decoded || decoded->find('@') == std::string::npos) return std::nullopt;
  out.link = "ss://" + *decoded;
  if (end != std::string_view::npos) out.link.append(body.substr(end));
  return out;
}

// Steps after the link is split: the plugin test, the credentials and the outbound.
std::optional<ParsedNode> ShadowsocksNode(const ParsedUrl& url, const std::string& name_text, Message& error) {
  if (!Param(url.query, "plugin").empty()) return Refuse(error, Message(TextId::SsPluginsUnsupported));
  const Message kBadUserinfo(TextId::SsBadUserinfo);
  std::string credentials = PercentDecode(url.userinfo);
  if (credentials.find(':') == std::string::npos) {
    // Base64 as written first; a userinfo whose "=" padding was percent-encoded decodes only
    // after percent-decoding.
    std::optional<std::string> decoded = Base64Decode(url.userinfo);
    if (!decoded) decoded = Base64Decode(credentials);
    if (!decoded) return Refuse(error, kBadUserinfo);
    credentials = std::move(*decoded);
  }
  const size_t colon = credentials.find(':');
  if (colon == std::string::npos) return Refuse(error, Message(TextId::SsNoMethod));
  std::string method = credentials.substr(0, colon);
  std::string password = credentials.substr(colon + 1);
  // Base64 of something that was never "method:password" (a user id in its place) decodes to
  // binary bytes; they must not reach the core's document.
  if (!IsPrintableUtf8(method) || !IsPrintableUtf8(password)) return Refuse(error, kBadUserinfo);

  ParsedNode node;
  node.protocol = "shadowsocks";
  node.address = url.host;
  node.port = url.port;
  node.name = DisplayName(name_text, url.host, url.port);
  Json server = ServerObject(url.host, url.port);
  server["method"] = std::move(method);
  server["password"] = std::move(password);
  node.outbound = Json::object();
  node.outbound["protocol"] = "shadowsocks";
  node.outbound["tag"] = "proxy";
  node.outbound["settings"]["servers"] = Json::array({std::move(server)});
  return node;
}

std::optional<ParsedNode> ParseShadowsocks(std::string_view text, Message& error) {
  // The reason is set only on failure: a success leaves the caller's text as it was.
  Message first_error;
  std::optional<ParsedNode> node;
  if (const std::optional<SsLink> link = SsLinkOf(text); !link) {
    first_error = Message(TextId::SsUndecodable);
  } else if (const std::optional<ParsedUrl> url = SplitLink(link->link, first_error)) {
    node = ShadowsocksNode(*url, link->name_text, first_error);
  }
  if (node) return node;

  // An older-form key whose password holds "/", "?" or "#" does not survive being read as a
  // link again, and base64 itself holds "/". The second reading takes the encoded part up to
  // "?" only and cuts the decoded text at its last "@": credentials before, host and port after.
  std::string name_text;
  const std::string_view body = SsBody(text, &name_text);
  if (body.find('@') != std::string_view::npos) return Refuse(error, first_error);
  const size_t question = body.find('?');
  const std::optional<std::string> decoded = Base64Decode(body.substr(0, question));
  const size_t at = decoded ? decoded->rfind('@') : std::string::npos;
  if (at == std::string::npos) return Refuse(error, first_error);
  // Once host and port are found this way, this reading's reason is the better one: the first
  // reading may have taken a piece of the password for the port.
  std::string link = "ss://@" + decoded->substr(at + 1);
  if (question != std::string_view::npos) link.append(body.substr(question));
  Message second_error;
  std::optional<ParsedUrl> url = SplitLink(link, second_error);
  if (url) {
    url->userinfo = decoded->substr(0, at);
    node = ShadowsocksNode(*url, name_text, second_error);
    if (node) return node;
  }
  return Refuse(error, second_error);
}

// A port list of the Hysteria 2 form, "443", "443,8443" or "20000-30000,443": every piece a port
// or an ascending range of ports.
bool IsPortList(std::string_view text) {
  const std::vector<std::string> pieces = Split(text, ',');
  if (pieces.empty()) return false;
  for (const std::string& piece : pieces) {
    const size_t dash = piece.find('-');
    const std::optional<int32_t> low = ParseInt(std::string_view(piece).substr(0, dash));
    const std::optional<int32_t> high = dash == std::string::npos ? low : ParseInt(std::string_view(piece).substr(dash + 1));
    if (!low || !high || *low < 1 || *high > 65535 || *low > *high) return false;
  }
  return true;
}

std::optional<ParsedNode> ParseHysteria2(std::string_view text, Message& error) {
  std::optional<ParsedUrl> url = SplitLink(text, error, 443);
  if (!url) return std::nullopt;
  // Port hopping: the authority's list of ports, or the "mport" other clients write beside a port.
  std::string hop_ports = url->port_text.find_first_of(",-") != std::string::npos ? url->port_text : std::string();
  if (const std::string mport = Param(url->query, "mport"); !mport.empty()) hop_ports = mport;
  if (!hop_ports.empty() && !IsPortList(hop_ports)) {
    return Refuse(error, Message(TextId::Hy2BadPortList, StripControls(hop_ports)));
  }
  const std::string obfs = ToLower(Param(url->query, "obfs"));
  const std::string obfs_password = Param(url->query, "obfs-password");
  if (!obfs.empty() && obfs != "salamander") {
    return Refuse(error, Message(TextId::Hy2ObfsOnlySalamander, StripControls(obfs)));
  }
  if (!obfs.empty() && obfs_password.empty()) return Refuse(error, Message(TextId::Hy2SalamanderNeedsPassword));

  ParsedNode node;
  node.protocol = "hysteria2";
  node.address = url->host;
  node.port = url->port;
  node.udp = true;
  node.name = DisplayName(url->fragment, url->host, url->port);

  Json tls = Json::object();
  tls["serverName"] = Param(url->query, "sni", url->host);
  tls["allowInsecure"] = FlagParam(url->query, "insecure") || FlagParam(url->query, "allowInsecure");
  const std::string alpn = Param(url->query, "alpn");
  tls["alpn"] = alpn.empty() ? Json::array({"h3"}) : ListParam(alpn);
  ApplyCertPinning(tls, url->query);

  Json stream = Json::object();
  stream["network"] = "hysteria";
  stream["security"] = "tls";
  stream["tlsSettings"] = std::move(tls);
  stream["hysteriaSettings"]["version"] = 2;
  stream["hysteriaSettings"]["auth"] = PercentDecode(url->userinfo);
  if (!hop_ports.empty()) stream["hysteriaSettings"]["udphop"]["port"] = hop_ports;
  if (!obfs.empty()) {
    stream["finalmask"]["udp"] = Json::array({{{"type", "salamander"}, {"settings", {{"password", obfs_password}}}}});
  }

  node.outbound = Json::object();
  node.outbound["protocol"] = "hysteria";
  node.outbound["tag"] = "proxy";
  node.outbound["settings"]["version"] = 2;
  node.outbound["settings"]["address"] = url->host;
  node.outbound["settings"]["port"] = url->port;
  node.outbound["streamSettings"] = std::move(stream);
  return node;
}

// Address and port of a configuration's proxy outbound: settings.vnext[0], settings.servers[0],
// or settings itself when it has an address. Members of other types read as missing.
void ServerOfOutbound(const Json& outbound, std::string& address, int32_t& port) {
  const auto settings_it = outbound.find("settings");
  if (settings_it == outbound.end() || !settings_it->is_object()) return;
  const Json& settings = *settings_it;
  const Json* server = nullptr;
  for (const char* list : {"vnext", "servers"}) {
    const auto it = settings.find(list);
    if (it != settings.end() && it->is_array() && !it->empty()) {
      server = &it->front();
      break;
    }
  }
  if (server == nullptr && settings.contains("address")) server = &settings;
  if (server == nullptr || !server->is_object()) return;
  if (const auto it = server->find("address"); it != server->end() && it->is_string()) address = it->get<std::string>();
  if (const auto it = server->find("port"); it != server->end() && it->is_number_integer()) {
    // Out-of-range integers cannot be a port; keep them from wrapping into one.
    if (it->is_number_unsigned()) {
      const uint64_t v = it->get<uint64_t>();
      if (v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) port = static_cast<int32_t>(v);
    } else {
      const int64_t v = it->get<int64_t>();
      if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) port = static_cast<int32_t>(v);
    }
  }
}

std::optional<Json> DecodeJsonKey(std::string_view text, Message& error) {
  const std::optional<std::string> decoded = Base64Decode(text.substr(7));
  if (!decoded) {
    error = Message(TextId::JsonKeyBadBase64);
    return std::nullopt;
  }
  // Bounded here, so that copying and serialising the configuration later (both recursive in the
  // JSON library) stays small on any thread's stack. The parser and the destructor themselves
  // cope with any depth.
  if (decoded->size() > kMaxJsonKeyBytes) {
    error = Message(TextId::JsonKeyTooLarge);
    return std::nullopt;
  }
  Json config = Json::parse(*decoded, nullptr, false, false);
  if (!config.is_object()) {
    error = Message(TextId::JsonKeyNotObject);
    return std::nullopt;
  }
  if (!JsonDepthWithin(config, kMaxJsonDepth)) {
    error = Message(TextId::JsonKeyTooDeep);
    return std::nullopt;
  }
  return config;
}

std::optional<ParsedNode> ParseJsonKey(std::string_view text, Message& error) {
  std::optional<Json> config = DecodeJsonKey(text, error);
  if (!config) return std::nullopt;
  const Json* outbound = FindProxyOutbound(*config);
  if (outbound == nullptr) return Refuse(error, Message(TextId::ConfigNoProxyOutbound));

  ParsedNode node;
  node.is_full_config = true;
  node.protocol = "json";
  if (const auto it = outbound->find("protocol"); it != outbound->end() && it->is_string() &&
                                                  !it->get_ref<const std::string&>().empty()) {
    node.protocol = it->get<std::string>();
  }
  node.udp = node.protocol == "hysteria" || node.protocol == "wireguard";
  ServerOfOutbound(*outbound, node.address, node.port);
  if (!IsPrintableUtf8(node.address)) return Refuse(error, Message(TextId::BadHostChar));

  std::string remarks;
  if (const auto it = config->find("remarks"); it != config->end() && it->is_string()) remarks = it->get<std::string>();
  node.name = DisplayName(remarks, node.address.empty() ? std::string("JSON") : node.address, node.port);
  node.full_config = std::move(*config);
  return node;
}

enum class Scheme { kVless, kTrojan, kVmess, kShadowsocks, kHysteria2, kJson, kUnknown };

Scheme SchemeOf(std::string_view text) {
  if (StartsWithNoCase(text, "vless://")) return Scheme::kVless;
  if (StartsWithNoCase(text, "trojan://")) return Scheme::kTrojan;
  if (StartsWithNoCase(text, "vmess://")) return Scheme::kVmess;
  if (StartsWithNoCase(text, "ss://")) return Scheme::kShadowsocks;
  if (StartsWithNoCase(text, "hy2://") || StartsWithNoCase(text, "hysteria2://")) return Scheme::kHysteria2;
  if (StartsWithNoCase(text, "json://")) return Scheme::kJson;
  return Scheme::kUnknown;
}

std::string HostPort(const std::string& host, int64_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Every value a share link puts into the outbound ends up in the core's document: a control
// character or broken UTF-8 in any of them refuses the key. Hosts and Shadowsocks credentials
// are tested earlier with their own texts.
std::optional<ParsedNode> CheckedShareLink(std::optional<ParsedNode> node, Message& error) {
  if (!node) return node;
  std::string member;
  if (AllStringsPrintable(node->outbound, member)) return node;
  return Refuse(error, member.empty() ? Message(TextId::BadCharInKey) : Message(TextId::BadCharInField, member));
}

}  // namespace

std::optional<ParsedNode> ParseKey(std::string_view text, Message& error) {
  const std::string key = Trim(text);
  const Scheme scheme = SchemeOf(key);
  if (scheme == Scheme::kUnknown) return Refuse(error, Message(TextId::UnsupportedKeyFormat));
  if (scheme == Scheme::kJson) return ParseJsonKey(key, error);
  if (key.size() > kMaxShareLinkBytes) return Refuse(error, Message(TextId::KeyTooLong));
  std::optional<ParsedNode> node;
  switch (scheme) {
    case Scheme::kVless: node = ParseStandardLink(key, UrlProtocol::kVless, error); break;
    case Scheme::kTrojan: node = ParseStandardLink(key, UrlProtocol::kTrojan, error); break;
    case Scheme::kVmess: node = ParseVmess(key, error); break;
    case Scheme::kShadowsocks: node = ParseShadowsocks(key, error); break;
    case Scheme::kHysteria2: node = ParseHysteria2(key, error); break;
    case Scheme::kJson:
    case Scheme::kUnknown: break;
  }
  return CheckedShareLink(std::move(node), error);
}

std::optional<ParsedNode> ParseVmessKey(std::string_view key, const Json& object, Message& error) {
  const std::string trimmed = Trim(key);
  if (trimmed.size() > kMaxShareLinkBytes) return Refuse(error, Message(TextId::KeyTooLong));
  return CheckedShareLink(ParseVmessObject(object, SplitVmess(trimmed).fallback_name, error), error);
}

std::string RedactedKey(std::string_view text) {
  const std::string key = Trim(text);
  const Scheme scheme = SchemeOf(key);
  if (scheme == Scheme::kUnknown) {
    // Not a key we know: say nothing of its content beyond a plain scheme name.
    const size_t sep = key.find("://");
    if (sep == std::string::npos || sep == 0 || sep > 16) return "?";
    for (char c : key.substr(0, sep)) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                         c == '-' || c == '.';
      if (!plain) return "?";
    }
    return ToLower(key.substr(0, sep)) + "://";
  }
  const std::string prefix = ToLower(key.substr(0, key.find("://") + 3));
  std::string host;
  int64_t port = 0;
  Message ignored;
  switch (scheme) {
    case Scheme::kVless:
    case Scheme::kTrojan:
      // Without "@" a user id or password may stand where the host belongs: show no host.
      if (auto url = SplitLink(key, ignored); url && !url->userinfo.empty()) host = url->host, port = url->port;
      break;
    case Scheme::kHysteria2:
      if (auto url = SplitLink(key, ignored, 443)) host = url->host, port = url->port;
      break;
    case Scheme::kShadowsocks:
      // A key read in the second way would show a piece of its password as the first way's host.
      if (auto node = ParseShadowsocks(key, ignored)) {
        host = node->address, port = node->port;
      } else if (auto link = SsLinkOf(key)) {
        if (auto url = SplitLink(link->link, ignored)) host = url->host, port = url->port;
      }
      break;
    case Scheme::kVmess: {
      const VmessBody parts = SplitVmess(key);
      if (parts.body.find('@') != std::string_view::npos) {
        if (auto url = SplitLink(key, ignored); url && !url->userinfo.empty()) host = url->host, port = url->port;
        break;
      }
      if (auto decoded = Base64Decode(parts.body)) {
        const Json object = Json::parse(*decoded, nullptr, false, false);
        const std::optional<int32_t> p = ParseInt(JsonText(object, "port"));
        host = JsonText(object, "add");
        if (host.empty() || !p || *p < 1 || *p > 65535) host.clear();
        else port = *p;
      }
      break;
    }
    case Scheme::kJson:
      if (auto config = DecodeJsonKey(key, ignored)) {
        if (const Json* outbound = FindProxyOutbound(*config)) {
          int32_t p = 0;
          ServerOfOutbound(*outbound, host, p);
          port = p;
        }
      }
      break;
    case Scheme::kUnknown: break;
  }
  // A host made of control or odd bytes is not shown either.
  if (host.empty() || SanitizeName(host) != host) return prefix;
  return prefix + HostPort(host, port);
}

std::string KeyOwnName(std::string_view text) {
  const std::string key = Trim(text);
  switch (SchemeOf(key)) {
    case Scheme::kVmess: {
      const VmessBody parts = SplitVmess(key);
      if (const std::optional<Json> object = DecodeVmessObject(key)) return JsonText(*object, "ps", parts.fallback_name);
      return parts.fallback_name;
    }
    case Scheme::kJson: {
      Message ignored;
      const std::optional<Json> config = DecodeJsonKey(key, ignored);
      if (!config) return {};
      const auto it = config->find("remarks");
      return it != config->end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    case Scheme::kUnknown: return {};
    default: {
      // Every share link names its node after its first "#".
      const size_t hash = key.find('#');
      return hash == std::string::npos ? std::string() : PercentDecode(std::string_view(key).substr(hash + 1));
    }
  }
}

std::string FlagCountry(std::string_view text) {
  const auto indicator = [&](size_t at) {
    return static_cast<unsigned char>(text[at]) == 0xF0 && static_cast<unsigned char>(text[at + 1]) == 0x9F &&
           static_cast<unsigned char>(text[at + 2]) == 0x87 && static_cast<unsigned char>(text[at + 3]) >= 0xA6 &&
           static_cast<unsigned char>(text[at + 3]) <= 0xBF;
  };
  for (size_t i = 0; i + 8 <= text.size(); ++i) {
    if (!indicator(i) || !indicator(i + 4)) continue;
    std::string code;
    code += static_cast<char>('A' + (static_cast<unsigned char>(text[i + 3]) - 0xA6));
    code += static_cast<char>('A' + (static_cast<unsigned char>(text[i + 7]) - 0xA6));
    return code == "GB" ? "UK" : code;
  }
  return {};
}

namespace {

// True when text may hold a flag: its first three bytes as they are, percent-encoded, or the
// high half of a JSON escape of a regional indicator ("\ud83c\udde6".."\ud83c\uddff").
bool MayHoldFlag(std::string_view text) {
  if (text.find("\xf0\x9f\x87") != std::string_view::npos) return true;
  const auto at_no_case = [&](size_t at, std::string_view lower) {
    if (at + lower.size() > text.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i) {
      const char c = text[at + i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != lower[i]) return false;
    }
    return true;
  };
  for (size_t at = text.find_first_of("%\\"); at != std::string_view::npos; at = text.find_first_of("%\\", at + 1)) {
    if (at_no_case(at, "%f0%9f%87") || at_no_case(at, "\\ud83c\\udd")) return true;
  }
  return false;
}

}  // namespace

std::string KeyFlagCountry(std::string_view key) {
  // Most keys hold no flag at all: that is seen without reading their name (a list of ten
  // thousand VMess keys would otherwise cost as many JSON parses).
  if (!MayHoldFlag(key)) {
    const std::string trimmed = Trim(key);
    const Scheme scheme = SchemeOf(trimmed);
    if (scheme != Scheme::kVmess && scheme != Scheme::kJson) return {};
    if (scheme == Scheme::kVmess) {
      const std::optional<std::string> decoded = Base64Decode(SplitVmess(trimmed).body);
      if (!decoded || !MayHoldFlag(*decoded)) return {};
    }
  }
  return FlagCountry(KeyOwnName(key));
}

}  // namespace velmora
