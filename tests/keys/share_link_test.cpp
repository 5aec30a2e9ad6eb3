// Link anatomy, display names and JSON member reading of the share-link parser.
#include "keys/share_link.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace velmora {
namespace {

// SplitLink only takes the link apart. It accepts the scheme "x", so whether a scheme is supported
// has to be decided by its caller.
TEST(SplitLink, AuthorityForms) {
  struct Case {
    std::string link, userinfo, host;
    int32_t port;
    std::string path;
  };
  // The host loses its IPv6 brackets but keeps its letter case. The path stops before "?" and "#",
  // and keeps its leading slash.
  const Case cases[] = {
      {"vless://id@example.com:443", "id", "example.com", 443, ""},
      {"vless://id@[2001:db8::1]:443?x=1", "id", "2001:db8::1", 443, ""},
      {"trojan://p@ss@h.com:443", "p@ss", "h.com", 443, ""},           // split at the last "@"
      {"hy2://a@h:443,444", "a", "h", 443, ""},                        // comma list: first port
      {"hy2://a@h:20000-30000/", "a", "h", 20000, "/"},                // range: first port
      {"vless://h.com:8443/p/q?type=ws#n", "", "h.com", 8443, "/p/q"}, // no "@": empty userinfo
      {"VLESS://id@H.com:1", "id", "H.com", 1, ""},
      {"x://u@h:65535", "u", "h", 65535, ""},
  };
  for (const auto& c : cases) {
    Message error;
    const auto url = SplitLink(c.link, error);
    ASSERT_TRUE(url) << c.link << ": " << error.Ru();
    EXPECT_EQ(url->userinfo, c.userinfo) << c.link;
    EXPECT_EQ(url->host, c.host) << c.link;
    EXPECT_EQ(url->port, c.port) << c.link;
    EXPECT_EQ(url->path, c.path) << c.link;
    // A successful split must leave the message untouched, as an empty one.
    EXPECT_TRUE(error.empty());
  }
  Message error;
  // Unlike the host, the scheme is turned to lower case.
  EXPECT_EQ(SplitLink("VLESS://id@h:1", error)->scheme, "vless");
}

TEST(SplitLink, RefusalTexts) {
  struct Case {
    std::string link;
    // Expected texts are built from the same TextId values as the real ones, so rewording a
    // message needs no change in this table.
    Message error;
  };
  // The rows fix the order of the checks: link shape, then a missing port, an unclosed bracket, an
  // empty host and last the port value. A bracketed host with no ":port" after it is reported as a
  // bad port with empty text, not as a missing port. A port that reads as an integer is shown as a
  // number (0, 65536, -443), anything else as the written text; "+443" counts as text.
  const Case cases[] = {
      {"ab", Message(TextId::NotALink)},
      {"a:/", Message(TextId::NotALink)},
      {"vless:/id@h:443", Message(TextId::NotALink)},
      {"vless://", Message(TextId::LinkNoPort)},
      {"vless://#name", Message(TextId::LinkNoPort)},
      {"vless:///path", Message(TextId::LinkNoPort)},
      {"vless://id@", Message(TextId::LinkNoPort)},
      {"vless://id@/x", Message(TextId::LinkNoPort)},
      {"vless://id@host", Message(TextId::LinkNoPort)},
      {"vless://id@[2001:db8::1", Message(TextId::BadIpv6)},
      {"vless://id@[2001:db8::1]", Message(TextId::BadPort, "")},
      {"vless://id@[2001:db8::1]443", Message(TextId::BadPort, "")},
      {"vless://id@:443", Message(TextId::LinkNoHost)},
      {"vless://id@[]:443", Message(TextId::LinkNoHost)},
      {"vless://id@:x", Message(TextId::LinkNoHost)},  // host is tested before the port
      {"vless://id@h:0", Message(TextId::BadPort, 0)},
      {"vless://id@h:65536", Message(TextId::BadPort, 65536)},
      {"vless://id@h:+443", Message(TextId::BadPort, "+443")},
      {"vless://id@h:44x", Message(TextId::BadPort, "44x")},
      {"vless://id@h:", Message(TextId::BadPort, "")},
      {"hy2://id@h:x,443", Message(TextId::BadPort, "x,443")},  // the whole port text is shown
      {"vless://id@h:-443", Message(TextId::BadPort, -443)},
  };
  for (const auto& c : cases) {
    // Starts with a leftover text to prove that a refusal replaces the message instead of adding
    // to it or leaving it alone.
    Message error = "old";
    EXPECT_FALSE(SplitLink(c.link, error)) << c.link;
    EXPECT_EQ(error.Ru(), c.error.Ru()) << c.link;
    EXPECT_EQ(error.En(), c.error.En()) << c.link;
  }
}

TEST(SplitLink, QueryAndFragmentDecoding) {
  Message error;
  const auto url = SplitLink("vless://id@h:1/p?a=1&a=2&&flag&c=%41+b&%73ni=x%2Fy&e=#A+B%20C", error);
  ASSERT_TRUE(url) << error.Ru();
  // The last of two equal names wins, so a is "2". The empty piece between "&&" is skipped, while
  // "flag" and "e=" both stay with an empty value. Names are percent-decoded too, which turns
  // %73ni into sni, and "+" remains a plus sign instead of becoming a space.
  const ParamMap expected = {{"a", "2"}, {"flag", ""}, {"c", "A+b"}, {"sni", "x/y"}, {"e", ""}};
  EXPECT_EQ(url->query, expected);
  EXPECT_EQ(url->fragment, "A+B C");
  EXPECT_EQ(url->path, "/p");
  // "#" ends the query even inside a value; "?" after "#" belongs to the fragment.
  const auto second = SplitLink("vless://id@h:1?a=b#c?d=e", error);
  ASSERT_TRUE(second);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(second->query, (ParamMap{{"a", "b"}}));
  EXPECT_EQ(second->fragment, "c?d=e");
}

// Symbols turn into spaces, after which runs of spaces shrink to one and the ends are trimmed.
// Control and broken bytes vanish without leaving a space, so "a\tb" becomes "ab" and not "a b".
TEST(SanitizeName, ByteClasses) {
  struct Case { std::string in, out; };
  // Some literals are split in two because a hex escape swallows every hex digit that follows:
  // "\x7Fd" would be read as one escape, not as a byte and the letter d.
  const Case cases[] = {
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA Berlin", "Berlin"},  // flag pictograph becomes spaces, trimmed
      {"Москва 1", "Москва 1"},
      {"a\tb\r\nc\x7F" "d", "abcd"},                          // control bytes are dropped
      {"a\xC2\x9B" "31mb\xC2\x85", "a31mb"},                  // so are C1 controls (CSI, NEL)
      {"A\xC2\xA0" "B", "A B"},                              // no-break space
      {"A \xE2\x80\x93 B \xE2\x80\x94 C", "A - B - C"},       // en and em dash
      {"\xE2\x98\x85 Star \xE2\x98\x85", "Star"},             // other three-byte symbols
      {"x\x80y\xBFz", "xyz"},                                 // stray continuation bytes
      {"ab\xD0", "ab"},                                       // lead byte at the end
      {"a\xD0" "b", "ab"},                                    // lead byte without continuation
      {"a\xE2\x80", "a"},                                     // cut three-byte character
      {"a\xF0\x9F\x87", "a"},                                 // cut four-byte character
      {"a\xF8\x80\x80\x80\x80" "b", "ab"},                    // 0xF8.. are never leads
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},             // two-byte Latin survives
      {"  many    spaces  ", "many spaces"},
      {"", ""},
      {"\xEF\xBB\xBF", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeName(c.in), c.out) << c.in;
}

// The fallback depends on the cleaned name, so a name made only of an emoji counts as empty. Host
// and port are then joined as they are: IPv6 gets no brackets, and a port of -5 is not checked.
TEST(DisplayName, FallsBackToHostAndPort) {
  EXPECT_EQ(DisplayName("My Node", "h", 1), "My Node");
  EXPECT_EQ(DisplayName("\xF0\x9F\x98\x80", "h.com", 443), "h.com:443");
  EXPECT_EQ(DisplayName("", "2001:db8::1", 443), "2001:db8::1:443");
  EXPECT_EQ(DisplayName("", "JSON", -5), "JSON:-5");
}

// The name a key gives its node, before the parser cleans it: a flag emoji survives here.
TEST(KeyOwnName, EachKindGivesItsNameAsWritten) {
  const std::string de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // the German flag
  const std::string vmess_body = Base64Encode(
      R"({"v":"2","add":"h.example","port":"443","id":"11111111-2222-3333-4444-555555555555","ps":")" + de + R"( Node"})");
  // The outbound's settings are empty on purpose of this case: the name comes from "remarks"
  // alone.
  const Json config = {{"remarks", de + " Json"},
                       {"outbounds", Json::array({{{"protocol", "vless"}, {"settings", Json::object()}}})}};
  // A name in the fragment may be percent-encoded or raw. For a vmess body "ps" wins over the
  // fragment, and an http link gives no name although it has a fragment.
  struct Case {
    std::string key, name;
  } cases[] = {
      {"vless://id@h.example:443?type=tcp#%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt", de + " Frankfurt"},
      {" trojan://pw@h.example:443#" + de + " Raw#2 ", de + " Raw#2"},  // from the first "#", trimmed key
      {"hy2://pw@h.example:443#", ""},
      {"ss://YWVzLTI1Ni1nY206cHc@h.example:8388#" + de + "%20SS", de + " SS"},
      {"vmess://" + vmess_body, de + " Node"},
      {"vmess://" + vmess_body + "#Other", de + " Node"},  // "ps" before the "#" part
      {"vmess://id@h.example:443#" + de + "%20At", de + " At"},
      {EncodeJsonKey(config), de + " Json"},
      {"vless://id@h.example:443", ""},
      {"http://h.example/#" + de, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyOwnName(c.key), c.name) << c.key;
  // The node's own name stays the cleaned one.
  Message error;
  // Relies on the first row staying the Frankfurt link, since the name expected below belongs to
  // it.
  const auto node = ParseKey(cases[0].key, error);
  ASSERT_TRUE(node) << error.Ru();
  // SanitizeName would turn the flag into spaces and trim them, which leaves only the word.
  EXPECT_EQ(node->name, "Frankfurt");
}

// Only non-empty strings and integers are returned as text. An empty string, a fraction such as
// 443.0, a boolean, null or a nested value gives the default, just like a missing member.
TEST(JsonText, MemberTypes) {
  const Json object = Json::parse(R"({"s":"x","e":"","i":-7,"u":18446744073709551615,"f":443.0,
                                      "b":true,"n":null,"a":[1],"o":{}})");
  EXPECT_EQ(JsonText(object, "s", "d"), "x");
  EXPECT_EQ(JsonText(object, "e", "d"), "d");
  EXPECT_EQ(JsonText(object, "i", "d"), "-7");
  // The largest unsigned 64-bit value does not fit a signed one, so it must not pass through a
  // signed type on its way to text.
  EXPECT_EQ(JsonText(object, "u", "d"), "18446744073709551615");
  for (const char* key : {"f", "b", "n", "a", "o", "missing"}) EXPECT_EQ(JsonText(object, key, "d"), "d") << key;
  // A value that is not an object also yields the default instead of an exception.
  EXPECT_EQ(JsonText(Json::array({1}), "s", "d"), "d");
}

TEST(KeyPrefixes, IsKeyLineAndEncodeJsonKey) {
  // Letter case in the scheme does not matter.
  for (const char* line : {"vless://x", "VMESS://x", "Trojan://x", "ss://x", "hy2://x", "HYSTERIA2://x", "json://x"}) {
    EXPECT_TRUE(IsKeyLine(line)) << line;
  }
  for (const char* line : {"", "vless:/x", " vless://x", "http://x", "hysteria://x", "ssr://x", "tuic://x"}) {
    EXPECT_FALSE(IsKeyLine(line)) << line;
  }
  // "remarks" is written first here, so the sorted order expected at the end cannot come from
  // simply keeping the input order.
  const Json config = Json::parse(R"({"remarks":"Сервер","outbounds":[{"protocol":"vless"}]})");
  const std::string key = EncodeJsonKey(config);
  ASSERT_EQ(key.rfind("json://", 0), 0u);
  const auto decoded = Base64Decode(key.substr(7));
  ASSERT_TRUE(decoded);
  // Compact, sorted keys, raw UTF-8.
  EXPECT_EQ(*decoded, "{\"outbounds\":[{\"protocol\":\"vless\"}],\"remarks\":\"Сервер\"}");
}

}  // namespace
}  // namespace velmora
