// No message made from a key - refused or accepted - shows its user id, password or encoded body.
#include <gtest/gtest.h>

#include "keys/key_list.h"
#include "keys/share_link.h"
#include "base/text.h"

namespace velmora {
namespace {

// Used as the user id in vless and vmess keys. The tests look for the whole string, so it must not
// occur in a host, label or reason text, or a correct message would fail.
const std::string kUuid = "5ec2e7a0-1111-2222-3333-444455556666";
const std::string kPassword = "Tr0janSecretPw";

// Encodes the text exactly as given, so the caller supplies the whole JSON object, braces
// included.
std::string Vmess(const std::string& json) { return "vmess://" + Base64Encode(json); }

struct Case {
  std::string key;
  std::string secret;  // must not appear in any message
  std::string label;   // the label the error line starts with
};

std::vector<Case> RefusedKeys() {
  // A member without braces, so that "{" + vmess_user is a true prefix of the whole body. Base64
  // turns 3 bytes into 4 characters, so the first 20 characters cover the 15 bytes {"id":"5ec2e7a0
  // and match the start of the full encoding whatever follows.
  const std::string vmess_user = R"("id":")" + kUuid + R"(")";
  // The method name with its colon is 12 bytes, so the first 16 encoded characters stand for
  // exactly that part. A message that showed the encoded userinfo from its start would contain
  // them.
  const std::string ss_userinfo = Base64Encode("aes-256-gcm:" + kPassword);
  // The JSON itself is well formed, so this key is not refused for its syntax. The password sits
  // deep inside, where a message quoting the body would reveal it.
  const std::string json_body = R"({"outbounds":[{"protocol":"freedom","settings":{"password":")" + kPassword + R"("}}]})";
  return {
      {"vless://" + kUuid + "@v.example:0", kUuid, "vless://"},
      {"vless://" + kUuid + "@v.example:443?security=xtls", kUuid, "vless://v.example:443"},
      {"vless://" + kUuid + "@v.example:443?security=reality", kUuid, "vless://v.example:443"},
      {"vless://" + kUuid + "@[2001:db8::1]:443?type=quic", kUuid, "vless://[2001:db8::1]:443"},
      {"vless://" + kUuid + "@:443", kUuid, "vless://"},
      {"vless://" + kUuid + ":443", kUuid, "vless://"},          // "@host" forgotten: the id is where the host goes
      {"VLESS://" + kUuid + "@v.example", kUuid, "vless://"},
      {"trojan://" + kPassword + "@t.example:443?type=bogus", kPassword, "trojan://t.example:443"},
      {"trojan://" + kPassword + "@t.example", kPassword, "trojan://"},
      {"trojan://" + kPassword + ":8443", kPassword, "trojan://"},
      {Vmess("{" + vmess_user + R"(,"add":"m.example","port":"0"})"), Base64Encode("{" + vmess_user).substr(0, 20), "vmess://"},
      {Vmess("{" + vmess_user + R"(,"add":"m.example","port":443,"net":"quic"})"), kUuid, "vmess://m.example:443"},
      {"vmess://" + kUuid + "@m.example:443?type=quic", kUuid, "vmess://m.example:443"},
      {"vmess://" + kUuid + "@m.example", kUuid, "vmess://"},
      {"vmess://" + Base64Encode(vmess_user), kUuid, "vmess://"},
      {"ss://" + ss_userinfo + "@s.example:8388?plugin=obfs-local", kPassword, "ss://s.example:8388"},
      {"ss://" + ss_userinfo + "@s.example:99999", ss_userinfo.substr(0, 16), "ss://"},
      {"ss://" + Base64Encode("aes-256-gcm:" + kPassword + "@s.example:0"), kPassword, "ss://"},
      {"ss://" + Base64Encode("aes-256-gcm:" + kPassword + "@s.example:1") + "?plugin=x", kPassword, "ss://s.example:1"},
      {"ss://" + Base64Encode("aes-256-gcm:" + kPassword), kPassword, "ss://"},
      {"hy2://" + kPassword + "@h.example:443?obfs=salamander", kPassword, "hy2://h.example:443"},
      {"hy2://pw@h.example?obfs=gecko&obfs-password=" + kPassword, kPassword, "hy2://h.example:443"},
      {"hysteria2://" + kPassword + "@h.example:0", kPassword, "hysteria2://"},
      {"json://" + Base64Encode(json_body), kPassword, "json://"},
      {"json://" + Base64Encode(json_body).substr(0, 30) + "*", Base64Encode(json_body).substr(0, 20), "json://"},
  };
}

TEST(SecretLabels, RefusedKeysOfEveryScheme) {
  for (const auto& c : RefusedKeys()) {
    Message reason;
    // ASSERT ends the whole test at the first key that is wrongly accepted, because the checks
    // below need the reason that a refusal fills in.
    ASSERT_FALSE(ParseKey(c.key, reason)) << c.key;
    EXPECT_EQ(reason.Ru().find(c.secret), std::string::npos) << c.key << " -> " << reason.Ru();
    const ImportResult r = ParseImportText(c.key + "\n");
    // Exactly one error is required before errors[0] is read; the line break after the key must
    // not add a second one.
    ASSERT_EQ(r.errors.size(), 1u) << c.key;
    // Ties the two entry points together: the import error is the label, a dash and the same
    // reason that ParseKey gave.
    EXPECT_EQ(r.errors[0].Ru(), c.label + " — " + reason.Ru()) << c.key;
    EXPECT_EQ(r.errors[0].Ru().find(c.secret), std::string::npos) << c.key << " -> " << r.errors[0].Ru();
  }
}

// The ss keys cover three spellings: only the userinfo encoded, nothing encoded, and everything
// after the scheme encoded.
TEST(SecretLabels, AcceptedKeysNameNoSecret) {
  const std::string vmess_user = R"("id":")" + kUuid + R"(")";
  const std::string keys[] = {
      "vless://" + kUuid + "@v.example:443?security=tls",
      "trojan://" + kPassword + "@t.example:443",
      Vmess("{" + vmess_user + R"(,"add":"m.example","port":443})"),
      "vmess://" + kUuid + "@m.example:443?security=tls",
      "ss://" + Base64Encode("aes-256-gcm:" + kPassword) + "@s.example:8388",
      "ss://aes-256-gcm:" + kPassword + "@s.example:8388",
      "ss://" + Base64Encode("aes-256-gcm:" + kPassword + "@s.example:8388"),
      "hy2://" + kPassword + "@h.example:443",
      "json://" + Base64Encode(R"({"outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":"j.example",
          "port":443,"password":")" + kPassword + R"("}]}}]})"),
  };
  for (const auto& key : keys) {
    // No line break follows the key here, so the last line of a text must count without one.
    const ImportResult r = ParseImportText(key);
    ASSERT_EQ(r.keys.size(), 1u) << key;
    EXPECT_TRUE(r.errors.empty()) << key;
    // Both secrets are searched for in every result, whichever of them the key was built with.
    EXPECT_EQ(r.keys[0].first.find(kPassword), std::string::npos) << key;
    EXPECT_EQ(r.keys[0].first.find(kUuid), std::string::npos) << key;
  }
}

TEST(SecretLabels, RedactedKeyIsCutTo48Bytes) {
  const std::string host(60, 'a');
  // RedactedKey returns its label uncut: 9 + 60 + 4 = 73 bytes.
  EXPECT_EQ(RedactedKey("trojan://" + kPassword + "@" + host + ":443"), "trojan://" + host + ":443");
  const ImportResult r = ParseImportText("trojan://" + kPassword + "@" + host + ":443?security=x");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].Ru(), "trojan://" + std::string(39, 'a') + "... — неизвестный тип шифрования: x");
  // For this scheme the host and port are left out even though both are readable. Text without a
  // usable scheme, such as one with a space in it, gives "?".
  EXPECT_EQ(RedactedKey("tuic://secret@h:1"), "tuic://");
  EXPECT_EQ(RedactedKey("se cret://x"), "?");
  EXPECT_EQ(RedactedKey("no scheme"), "?");
}

}  // namespace
}  // namespace velmora
