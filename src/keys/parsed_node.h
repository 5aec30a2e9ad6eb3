// The result of reading one key.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora {

using Json = nlohmann::json;

// One key read by ParseKey.
struct ParsedNode {
  std::string name;      // display name, never empty
  std::string protocol;  // "vless", "trojan", "vmess", "shadowsocks", "hysteria2", or a json:// key's outbound protocol
  std::string address;   // host or IP (IPv6 without brackets); may be empty only for json:// keys
  int32_t port = 0;
  bool udp = false;             // transport runs over UDP (hysteria2, json:// hysteria/wireguard)
  bool is_full_config = false;  // json:// key
  Json outbound;                // share links: the proxy outbound (tag "proxy"); json:// keys: null
  Json full_config;             // json:// keys: the whole configuration; otherwise null
};

}  // namespace velmora
