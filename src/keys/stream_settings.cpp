// Transport and security parameters of share links turned into an Xray streamSettings object.
#include "keys/stream_settings.h"

#include "base/text.h"
#include "keys/key_bounds.h"

namespace velmora {

// An empty value counts as missing, so "fp=" yields the fallback just as an absent fp does.
std::string Param(const ParamMap& map, std::string_view name, std::string_view fallback) {
  const auto it = map.find(name);
  if (it == map.end() || it->second.empty()) return std::string(fallback);
  return it->second;
}

bool FlagParam(const ParamMap& map, std::string_view name) {
  const std::string value = ToLower(Param(map, name));
  return value == "1" || value == "true" || value == "yes";
}

// Empty items are dropped: "h2, http/1.1," gives two entries, and text of nothing but commas gives
// an empty array.
Json ListParam(std::string_view text) {
  Json list = Json::array();
  for (const std::string& piece : Split(text, ',')) {
    std::string item = Trim(piece);
    if (!item.empty()) list.push_back(std::move(item));
  }
  return list;
}

// Adds to the given object only what the link carries. A pcs value wins over pinSHA256, and either
// is brought to lower-case hex without colons, so "AB:CD" becomes "abcd".
void ApplyCertPinning(Json& tls, const ParamMap& map) {
  std::string pin = Param(map, "pcs");
  if (pin.empty()) pin = Param(map, "pinSHA256");
  if (!pin.empty()) {
    std::string plain;
    plain.reserve(pin.size());
    for (char c : pin) {
      if (c != ':') plain.push_back(c);
    }
    tls["pinnedPeerCertSha256"] = ToLower(plain);
  }
  std::string vcn = Param(map, "vcn");
  if (!vcn.empty()) tls["verifyPeerCertByName"] = std::move(vcn);
}

namespace {

// Expects security already lower-cased. It adds the matching settings object to the stream, or
// returns false with the error set.
bool AddSecurity(Json& stream, const std::string& security, const ParamMap& map, std::string_view host,
                 Message& error) {
  if (security == "reality") {
    // The public key is the one REALITY parameter without which the key is refused; the others
    // take defaults or stay empty.
    std::string public_key = Param(map, "pbk");
    if (public_key.empty()) {
      error = Message(TextId::RealityNoPublicKey);
      return false;
    }
    Json reality = Json::object();
    reality["show"] = false;
    reality["fingerprint"] = Param(map, "fp", "chrome");
    // Unlike the TLS branch, this does not fall back to the link's host, so a link without sni
    // gives an empty name.
    reality["serverName"] = Param(map, "sni");
    reality["publicKey"] = std::move(public_key);
    reality["shortId"] = Param(map, "sid");
    reality["spiderX"] = Param(map, "spx", "/");
    std::string verify = Param(map, "pqv");  // the server's ML-DSA-65 public key
    if (!verify.empty()) reality["mldsa65Verify"] = std::move(verify);
    stream["realitySettings"] = std::move(reality);
    return true;
  }
  if (security == "tls") {
    Json tls = Json::object();
    // The name is looked for in sni, then peer, then the link's own host.
    std::string server_name = Param(map, "sni");
    if (server_name.empty()) server_name = Param(map, "peer", host);
    tls["serverName"] = std::move(server_name);
    tls["fingerprint"] = Param(map, "fp", "chrome");
    // Links spell this switch in two ways, and either one turns it on.
    tls["allowInsecure"] = FlagParam(map, "allowInsecure") || FlagParam(map, "insecure");
    const std::string alpn = Param(map, "alpn");
    // Left out when the link names no protocols, rather than written as an empty list.
    if (!alpn.empty()) tls["alpn"] = ListParam(alpn);
    ApplyCertPinning(tls, map);
    std::string ech = Param(map, "ech");
    if (!ech.empty()) tls["echConfigList"] = std::move(ech);
    stream["tlsSettings"] = std::move(tls);
    return true;
  }
  // With no security the stream gets neither settings object, and this still counts as success.
  if (security == "none" || security.empty()) return true;
  error = Message(TextId::UnknownSecurity, QuotedText(security));
  return false;
}

// path plus, when present, the host header as a plain string (ws, httpupgrade, xhttp).
Json PathAndHost(const std::string& path, const std::string& host_header) {
  Json settings = Json::object();
  settings["path"] = path;
  if (!host_header.empty()) settings["host"] = host_header;
  return settings;
}

// A parameter holding a JSON object. Nested past what a json:// key may hold, it is not taken
// either: the outbound is copied and serialised recursively.
std::optional<Json> JsonParam(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so fails the next test.
  Json value = Json::parse(text, nullptr, false, false);
  if (!value.is_object() || !JsonDepthWithin(value, kMaxJsonDepth)) return std::nullopt;
  return value;
}

// Picks the settings object by transport name, which must already be lower-cased and free of the
// aliases BuildStreamSettings folds. An unknown name fails instead of falling back to tcp.
bool AddTransport(Json& stream, const std::string& network, const ParamMap& map, Message& error) {
  const std::string path = Param(map, "path", "/");
  const std::string host_header = Param(map, "host");
  if (network == "tcp" || network == "raw") {
    // Plain tcp needs no settings; only the HTTP header disguise adds an object.
    if (ToLower(Param(map, "headerType")) == "http") {
      Json request = Json::object();
      request["path"] = Json::array({path});
      // The header takes a list, so "a.com,b.com" becomes two hosts. Without a host no headers
      // member is created.
      if (!host_header.empty()) request["headers"]["Host"] = ListParam(host_header);
      Json header = Json::object();
      header["type"] = "http";
      header["request"] = std::move(request);
      stream["tcpSettings"]["header"] = std::move(header);
    }
    return true;
  }
  if (network == "ws") {
    stream["wsSettings"] = PathAndHost(path, host_header);
    return true;
  }
  if (network == "grpc") {
    Json grpc = Json::object();
    std::string service = Param(map, "serviceName");
    // Reads path afresh instead of using the variable above, whose "/" default would otherwise
    // become the service name of a link that gives neither.
    if (service.empty()) service = Param(map, "path");
    grpc["serviceName"] = std::move(service);
    const auto mode = map.find("mode");
    // Compared as written, without lower-casing, so only the exact word "multi" turns it on.
    grpc["multiMode"] = mode != map.end() && mode->second == "multi";
    std::string authority = Param(map, "authority");
    if (!authority.empty()) grpc["authority"] = std::move(authority);
    stream["grpcSettings"] = std::move(grpc);
    return true;
  }
  if (network == "httpupgrade") {
    stream["httpupgradeSettings"] = PathAndHost(path, host_header);
    return true;
  }
  if (network == "xhttp") {
    Json xhttp = PathAndHost(path, host_header);
    xhttp["mode"] = Param(map, "mode", "auto");
    const std::string extra_text = Param(map, "extra");
    // An extra that cannot be read is dropped and the key is kept, whereas an unreadable fm
    // refuses the key.
    if (std::optional<Json> extra = JsonParam(extra_text)) xhttp["extra"] = std::move(*extra);
    stream["xhttpSettings"] = std::move(xhttp);
    return true;
  }
  if (network == "http") {
    Json http = Json::object();
    http["path"] = path;
    if (!host_header.empty()) http["host"] = ListParam(host_header);
    stream["httpSettings"] = std::move(http);
    return true;
  }
  if (network == "kcp" || network == "mkcp") {
    Json kcp = Json::object();
    // A value that is missing, not a number or outside 1 to 65535 is left out of the object and
    // does not fail the key.
    for (const char* name : {"mtu", "tti"}) {
      const std::optional<int32_t> value = ParseInt(Param(map, name));
      if (value && *value > 0 && *value <= 65535) kcp[name] = *value;
    }
    kcp["header"]["type"] = Param(map, "headerType", "none");
    // The DNS header names the domain its queries ask for.
    if (kcp["header"]["type"] == "dns" && !host_header.empty()) kcp["header"]["domain"] = host_header;
    std::string seed = Param(map, "seed");
    if (!seed.empty()) kcp["seed"] = std::move(seed);
    stream["kcpSettings"] = std::move(kcp);
    // The caller has already written the name from the link, so "mkcp" is overwritten here with
    // "kcp".
    stream["network"] = "kcp";
    return true;
  }
  error = Message(TextId::UnknownTransport, QuotedText(network));
  return false;
}

}  // namespace

// Settles the security and transport names, then has AddSecurity and AddTransport fill one shared
// object. A failure in either returns nothing, so a half-filled stream does not get out. The host
// serves only as the last choice for the TLS server name.
std::optional<Json> BuildStreamSettings(const ParamMap& map, std::string_view host,
                                        std::string_view default_security, Message& error) {
  const std::string security = ToLower(Param(map, "security", default_security));
  std::string network = ToLower(Param(map, "type", "tcp"));
  // Old names are folded before the name is stored, so the document and the choice of transport
  // agree: type=h2 gives network "http" with httpSettings.
  if (network == "splithttp") network = "xhttp";
  if (network == "h2") network = "http";

  Json stream = Json::object();
  stream["network"] = network;
  stream["security"] = security;
  if (!AddSecurity(stream, security, map, host, error)) return std::nullopt;
  if (!AddTransport(stream, network, map, error)) return std::nullopt;
  // The link's own last layer of camouflage, as the core reads it. Without it the server would
  // not understand the connection, so a mask that cannot be read refuses the key.
  if (const std::string fm = Param(map, "fm"); !fm.empty()) {
    std::optional<Json> finalmask = JsonParam(fm);
    if (!finalmask) {
      error = Message(TextId::BadFinalMask);
      return std::nullopt;
    }
    stream["finalmask"] = std::move(*finalmask);
  }
  return stream;
}

}  // namespace velmora
