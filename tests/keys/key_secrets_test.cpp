// A key's secrets never reach a text that is shown or copied.
#include "keys/key_secrets.h"

#include <gtest/gtest.h>

#include "keys/share_link.h"

namespace velmora {
namespace {

ParsedNode Parsed(const std::string& key) {
  Message error;
  std::optional<ParsedNode> node = ParseKey(key, error);
  EXPECT_TRUE(node.has_value()) << error.En();
  return node.value_or(ParsedNode{});
}

TEST(WithoutSecrets, EveryIdPasswordAndKeyOfTheOutboundIsMasked) {
  const std::string id = "2f6c3a1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b";
  const ParsedNode vless = Parsed("vless://" + id +
                                  "@vpn.example:443?security=reality&pbk=PUBKEYxyz123&sid=abcd12&sni=a.example#n");
  EXPECT_EQ(WithoutSecrets("user " + id + " rejected, pbk PUBKEYxyz123 sid abcd12, again " + id, vless),
            "user *** rejected, pbk *** sid ***, again ***");
  const ParsedNode trojan = Parsed("trojan://s3cretpass@vpn.example:443?security=tls#n");
  EXPECT_EQ(WithoutSecrets("auth s3cretpass failed at vpn.example:443", trojan), "auth *** failed at vpn.example:443");
  // Host names and ports are no secrets; a value too short to be one is left alone, as it would
  // mask ordinary words.
  const ParsedNode short_password = Parsed("trojan://ab@vpn.example:443?security=tls#n");
  EXPECT_EQ(WithoutSecrets("ab cd vpn.example", short_password), "ab cd vpn.example");
}

}  // namespace
}  // namespace velmora
