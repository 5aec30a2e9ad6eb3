// What a key may put into the core's document and onto the screen: hosts and values without
// control characters or broken UTF-8, decoded hosts, names and messages free of terminal
// escapes, and the Shadowsocks user-info forms found in real subscriptions.
#include <gtest/gtest.h>

#include <string>

#include "keys/key_list.h"
#include "keys/share_link.h"
#include "base/text.h"

namespace velmora {
namespace {

std::string Vmess(const std::string& json) { return "vmess://" + Base64Encode(json); }
std::string JsonKey(const std::string& json) { return "json://" + Base64Encode(json); }

// No byte of a C0 control, DEL or a C1 control (U+0080..U+009F) anywhere in the text.
bool FreeOfControls(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
  }
  return true;
}

TEST(KeyValues, ControlCharactersAndBrokenUtf8AreRefused) {
  const Message host_text = Message(TextId::BadHostChar);
  struct Case {
    std::string key;
    Message error;
  };
  const Case cases[] = {
      {"vless://U@127.0.0.1\x1b]0;PWNED\x07\x1b[2J:1", host_text},
      {"vless://U@%0a%1b[31m:443", host_text},  // decoded before it is checked
      {"trojan://pw@h%00.example:443", host_text},
      {"hy2://pw@h%C2%9B31m:443", host_text},        // C1 control (CSI)
      {"ss://aes-256-gcm:pw@h%FF:8388", host_text},  // not UTF-8
      {Vmess(R"({"add":"h\u001b[2J","port":443})"), host_text},
      {JsonKey(R"({"outbounds":[{"protocol":"vless","settings":{"address":"a\u0007","port":1}}]})"), host_text},
      {"vless://u@h:443?type=grpc&serviceName=%00x", Message(TextId::BadCharInField, "serviceName")},
      {"vless://u%0a@h:443", Message(TextId::BadCharInField, "id")},
      {"trojan://p%1bw@h:443", Message(TextId::BadCharInField, "password")},
      {"vless://u@h:443?security=tls&sni=a%09b", Message(TextId::BadCharInField, "serverName")},
      {"vless://u@h:443?type=ws&path=%2F%FF", Message(TextId::BadCharInField, "path")},
      {"vless://u@h:443?security=tls&alpn=h2,%07", Message(TextId::BadCharInField, "alpn")},
      {"hy2://a%7Fb@h:443", Message(TextId::BadCharInField, "auth")},
      {"vless://u@h:443?type=xhttp&extra=%7B%22k%22%3A%22%5Cu001b%22%7D", Message(TextId::BadCharInField, "k")},
      {Vmess(R"({"add":"h","port":443,"id":"i\u0000d"})"), Message(TextId::BadCharInField, "id")},
      {Vmess(R"({"add":"h","port":443,"net":"ws","host":"a\r\nX-Injected: 1"})"),
       Message(TextId::BadCharInField, "host")},
  };
  for (const auto& c : cases) {
    Message error;
    EXPECT_FALSE(ParseKey(c.key, error)) << c.key;
    EXPECT_EQ(error.Ru(), c.error.Ru()) << c.key;
    EXPECT_EQ(error.En(), c.error.En()) << c.key;
    // Whatever the import shows of a refused key holds no control character either.
    const ImportResult r = ParseImportText(c.key + "#\x1b]0;T\x07 x\xC2\x9B");
    ASSERT_EQ(r.errors.size(), 1u) << c.key;
    EXPECT_TRUE(FreeOfControls(r.errors[0].Ru())) << r.errors[0].Ru();
  }
}

TEST(KeyValues, HostsAreDecodedAndNamesNeverCarryEscapes) {
  Message error;
  const auto zone = ParseKey("vless://u@[fe80::1%25eth0]:443", error);
  ASSERT_TRUE(zone) << error.Ru();
  EXPECT_EQ(zone->address, "fe80::1%eth0");
  EXPECT_EQ(zone->outbound["settings"]["vnext"][0]["address"], "fe80::1%eth0");
  EXPECT_EQ(zone->name, "fe80::1%eth0:443");
  const auto encoded = ParseKey("trojan://pw@%65xample.com:443", error);
  ASSERT_TRUE(encoded) << error.Ru();
  EXPECT_EQ(encoded->address, "example.com");
  // Printable non-ASCII text is a value like any other.
  const auto cyrillic = ParseKey("vless://u@h:443?type=ws&path=%2F%D0%BF%D1%83%D1%82%D1%8C", error);
  ASSERT_TRUE(cyrillic) << error.Ru();
  EXPECT_EQ(cyrillic->outbound["streamSettings"]["wsSettings"]["path"], "/путь");

  // Names from fragments, VMess "ps" and json:// remarks lose their escapes; so does the
  // host:port fallback.
  const std::string escapes = "%1B%5B31m%07%C2%9BA%C2%85B";
  EXPECT_EQ(ParseKey("vless://u@h:1#" + escapes, error)->name, "[31mAB");
  EXPECT_EQ(ParseKey(Vmess(R"({"add":"h","port":1,"ps":"\u001b]0;x\u0007N"})"), error)->name, "]0;xN");
  EXPECT_EQ(ParseKey(JsonKey(R"({"remarks":"\u009b1mR","outbounds":[{"protocol":"vless"}]})"), error)->name, "1mR");
  EXPECT_EQ(DisplayName("", "h\x1b[2J", 1), "h[2J:1");
  EXPECT_EQ(DisplayName("\x07", "h\xC2\x9B", 2), "h:2");

  // Key text quoted in a refusal is stripped of control characters too.
  struct Case {
    std::string key;
    Message error;
  };
  const Case quoted[] = {
      {"vless://u@h:\x1b[2J", Message(TextId::BadPort, "[2J")},
      {"vless://u@h:1?security=%1b[31m", Message(TextId::UnknownSecurity, "[31m")},
      {"vless://u@h:1?type=%07q", Message(TextId::UnknownTransport, "q")},
      // ... and cut short, without the marks that would reorder or hide the rest of the message.
      {"vless://u@h:1?type=%E2%80%AEq%E2%80%8B" + std::string(5000, 'w'),
       Message(TextId::UnknownTransport, "q" + std::string(47, 'w') + "...")},
  };
  for (const auto& c : quoted) {
    EXPECT_FALSE(ParseKey(c.key, error)) << c.key;
    EXPECT_EQ(error.Ru(), c.error.Ru()) << c.key;
    EXPECT_EQ(error.En(), c.error.En()) << c.key;
  }
  // So is the expiry notice of a subscription.
  EXPECT_EQ(ParseImportText("vless://u@h:1#%1B%5B2J%D0%BE%D1%81%D1%82%D0%B0%D0%BB%D0%BE%D1%81%D1%8C%20%D0%B4%D0%BD%D0%B5%D0%B9: 5")
                .expiry_text,
            "[2JОСТАЛОСЬ ДНЕЙ: 5");
}

struct SsCase {
  std::string key;
  std::string method, password, host;
  int32_t port;
  std::string name;
};

TEST(KeyValues, ShadowsocksUserinfoForms) {
  const SsCase cases[] = {
      // "=" padding written as %3D.
      {"ss://YWVzLTI1Ni1nY206cGFzczE%3D@198.51.100.1:8388#t", "aes-256-gcm", "pass1", "198.51.100.1", 8388, "t"},
      {"ss://YWVzLTI1Ni1nY206cGFzczE=@198.51.100.1:8388#t", "aes-256-gcm", "pass1", "198.51.100.1", 8388, "t"},
      // Older form whose password holds "/" (and "=="): the link reading fails, the second
      // reading at the last "@" succeeds.
      {"ss://MjAyMi1ibGFrZTMtYWVzLTEyOC1nY206YWIvY2RFRkdIPT1AMTk4LjUxLjEwMC4xOjgzODg=#t",
       "2022-blake3-aes-128-gcm", "ab/cdEFGH==", "198.51.100.1", 8388, "t"},
      {"ss://" + Base64Encode("aes-128-gcm:p?a#s@h.example:443") + "#n", "aes-128-gcm", "p?a#s", "h.example", 443,
       "n"},
      {"ss://" + Base64Encode("aes-128-gcm:p@ss?@[2001:db8::1]:443"), "aes-128-gcm", "p@ss?", "2001:db8::1", 443,
       "2001:db8::1:443"},
      // Base64 holding "/" (after "cHc"): the encoded part runs to "?", not to the first "/".
      {"ss://YWVzLTEyOC1nY206cHc/PkBoLmV4YW1wbGU6NDQz?plugin=#n", "aes-128-gcm", "pw?>", "h.example", 443, "n"},
      // Keys the first reading takes read as before.
      {"ss://" + Base64Encode("aes-128-gcm:p:w@old.example:443") + "/?outline=1", "aes-128-gcm", "p:w", "old.example",
       443, "old.example:443"},
      {"ss://aes-256-gcm:%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C@h:1", "aes-256-gcm", "пароль", "h", 1, "h:1"},
  };
  for (const auto& c : cases) {
    Message error = "unchanged";
    const auto node = ParseKey(c.key, error);
    ASSERT_TRUE(node) << c.key << ": " << error.Ru();
    EXPECT_EQ(error, "unchanged") << c.key;
    const Json& server = node->outbound["settings"]["servers"][0];
    EXPECT_EQ(server["method"], c.method) << c.key;
    EXPECT_EQ(server["password"], c.password) << c.key;
    EXPECT_EQ(server["address"], c.host) << c.key;
    EXPECT_EQ(server["port"], c.port) << c.key;
    EXPECT_EQ(node->name, c.name) << c.key;
    EXPECT_EQ(RedactedKey(c.key), "ss://" + (c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host) +
                                      ":" + std::to_string(c.port))
        << c.key;
  }
}

TEST(KeyValues, ShadowsocksRefusals) {
  const Message bad = Message(TextId::SsBadUserinfo);
  struct Case {
    std::string key;
    Message error;
  };
  const Case cases[] = {
      // A user id where the base64 credentials belong decodes to binary bytes holding ":".
      {"ss://8a7d43b5-7863-4074-b797-0386fee29476@198.51.100.1:8080?type=ws#x", bad},
      {"ss://" + Base64Encode("aes-256-gcm:p\x01w") + "@h:1", bad},
      {"ss://" + Base64Encode("\xC3\x28:pw") + "@h:1", bad},  // not UTF-8
      {"ss://aes-256-gcm:p%1Bw@h:1", bad},
      {"ss://" + Base64Encode("aes-256-gcm:p\x7Fw@h:1"), bad},  // older form
      {"ss://YWVzLTI1Ni1nY206cGFzczE%3*@h:1", bad},
      // Plugins stay refused in the second reading; a key neither reading takes gets the reason
      // of the second, which never quotes a piece of the password as a port ("неверный порт: ab").
      {"ss://YWVzLTEyOC1nY206cHc/PkBoLmV4YW1wbGU6NDQz?plugin=obfs", Message(TextId::SsPluginsUnsupported)},
      {"ss://" + Base64Encode("aes-128-gcm:ab/c@h"), Message(TextId::LinkNoPort)},
      {"ss://" + Base64Encode("aes-128-gcm:ab/c@h:0"), Message(TextId::BadPort, 0)},
      {"ss://" + Base64Encode("aes-128-gcm:ab/c-h:1"), Message(TextId::SsUndecodable)},
  };
  for (const auto& c : cases) {
    Message error;
    EXPECT_FALSE(ParseKey(c.key, error)) << c.key;
    EXPECT_EQ(error.Ru(), c.error.Ru()) << c.key;
    EXPECT_EQ(error.En(), c.error.En()) << c.key;
  }
}

TEST(KeyValues, ARefusedKeysLabelIsQuotedShortAndWithoutDirectionOrZeroWidthMarks) {
  // A label of megabytes (the key is then too long), one that reverses the message after it, and
  // one built of invisible marks only (the key's redacted start names it instead).
  struct Case {
    std::string text;
    std::string label;
  };
  const Case cases[] = {
      {"vless://u@h:1?type=bad#" + std::string(5 << 20, 'L'), std::string(48, 'L') + "..."},
      {"vless://u@h:1?type=bad#%E2%80%AEevil%E2%80%8B%E2%81%A6txt.exe%E2%81%A9%EF%BB%BF", "eviltxt.exe"},
      {"vless://u@h:1?type=bad#%E2%80%8B%E2%80%8F", "vless://h:1"},
  };
  for (const Case& c : cases) {
    const ImportResult r = ParseImportText(c.text);
    ASSERT_EQ(r.errors.size(), 1u) << c.text.substr(0, 60);
    const std::string error = r.errors[0].Ru();
    EXPECT_TRUE(StartsWith(error, c.label + " — ")) << error.substr(0, 200);
    EXPECT_LT(error.size(), 300u);
    for (const char* mark : {"\u202E", "\u200B", "\u2066", "\u2069", "\uFEFF", "\u200F"}) {
      EXPECT_FALSE(Contains(error, mark)) << error;
    }
  }
}

}  // namespace
}  // namespace velmora
