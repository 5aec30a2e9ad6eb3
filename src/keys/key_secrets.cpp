#include "keys/key_secrets.h"

#include <functional>
#include <vector>

#include "keys/share_link.h"

namespace velmora {

std::string WithoutSecrets(std::string text, const ParsedNode& node) {
  std::vector<std::string> secrets;
  const std::function<void(const Json&, const std::string&)> collect = [&](const Json& value, const std::string& name) {
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) collect(it.value(), it.key());
    } else if (value.is_array()) {
      for (const Json& item : value) collect(item, name);
    } else if (value.is_string()) {
      static const char* const kSecretNames[] = {"id", "password", "pass", "psk", "auth", "privateKey",
                                                 "publicKey", "shortId", "preSharedKey", "secretKey"};
      for (const char* secret : kSecretNames) {
        if (name == secret && value.get<std::string>().size() >= 3) secrets.push_back(value.get<std::string>());
      }
    }
  };
  const Json* outbound = node.is_full_config ? FindProxyOutbound(node.full_config) : &node.outbound;
  if (outbound) collect(*outbound, "");
  for (const std::string& secret : secrets) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "***");
      at += 3;
    }
  }
  return text;
}

}  // namespace velmora
