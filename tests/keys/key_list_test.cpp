// ParseImportText on pasted texts and subscription bodies: key lines, base64 blocks, JSON
// configurations, pseudo-entries, error labels.
#include "keys/key_list.h"

#include <gtest/gtest.h>

#include <thread>

#include "keys/share_link.h"
#include "base/text.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;
const std::string kA = "vless://id-a@a.example:443#A";
const std::string kB = "vless://id-b@b.example:443#B";
// Without a fragment the name falls back to host and port, "c.example:443".
const std::string kC = "vless://id-c@c.example:443";

// The last line gets its ending too, so a body made here always closes with a line break.
std::string Lines(const std::vector<std::string>& lines, const std::string& eol = "\n") {
  std::string out;
  for (const auto& line : lines) out += line + eol;
  return out;
}

TEST(ParseImportText, KeyLinesAndTheirEncodings) {
  const std::string plain = Lines({kA, "just some prose here", kB, kA, kC});
  // The repeated kA is kept once, at its first place, and the prose line is dropped without an
  // error because other lines held keys.
  const Keys expected = {{"A", kA}, {"B", kB}, {"c.example:443", kC}};
  std::string wrapped = Base64Encode(plain);
  // Breaks the text into lines of 76 characters. The step is 77 because each inserted break shifts
  // the rest by one: breaks land at 76, 153, 230. The size is read again on each pass since the
  // string grows.
  for (size_t i = 76; i < wrapped.size(); i += 77) wrapped.insert(i, "\n");
  // The extra "x" is what creates padding to strip: the plain text is 135 bytes, a multiple of 3,
  // and encodes without any "=", while 136 bytes leave one over and need two.
  std::string unpadded = Base64Encode(plain + "x");
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  const std::string bodies[] = {
      plain,
      Lines({kA, "just some prose here", kB, kA, kC}, "\r\n"),
      "\xEF\xBB\xBF  " + plain + "\n\n",
      Base64Encode(plain),
      wrapped,
      "\n" + Base64Encode(plain) + "\n",
  };
  for (const auto& body : bodies) {
    const ImportResult r = ParseImportText(body);
    EXPECT_EQ(r.keys, expected) << body;
    EXPECT_TRUE(r.errors.empty()) << body;
    EXPECT_EQ(r.expiry_text, "");
  }
  // Unpadded base64 whose last line is a stray "x": still read.
  const ImportResult r = ParseImportText(unpadded);
  // Only the keys are checked here; the errors are left open for this body.
  EXPECT_EQ(r.keys, expected);
}

TEST(ParseImportText, JsonConfigurations) {
  const std::string first = R"({"remarks":"🇳🇱 Amsterdam 1","outbounds":[{"protocol":"vless",
      "settings":{"vnext":[{"address":"nl.example","port":443}]}}]})";
  const std::string second = R"({"ps":"Second","outbounds":[{"protocol":"trojan",
      "settings":{"servers":[{"address":"t.example","port":443}]}}]})";
  // The object without outbounds, the number and the string between the two configurations are
  // passed over without an error and do not stop the second one from being read.
  const std::string array = "[" + first + ",{\"remarks\":\"no outbounds\"},5,\"x\"," + second + "]";
  // The stored key is the element serialised again, so spacing and line breaks in the pasted text
  // do not affect it. The flag in "remarks" is missing from the name.
  const Keys expected = {{"Amsterdam 1", EncodeJsonKey(Json::parse(first))},
                         // The node's name comes from "remarks" only; "ps" just marks pseudo-entries.
                         {"t.example:443", EncodeJsonKey(Json::parse(second))}};
  for (const std::string& body : {array, Base64Encode(array), " \n" + array + "\n"}) {
    const ImportResult r = ParseImportText(body);
    EXPECT_EQ(r.keys, expected) << body;
    EXPECT_TRUE(r.errors.empty());
  }
  // One object, plain or encoded.
  for (const std::string& body : {first, Base64Encode(first)}) {
    const ImportResult r = ParseImportText(body);
    ASSERT_EQ(r.keys.size(), 1u);
    EXPECT_EQ(r.keys[0].first, "Amsterdam 1");
  }
  // Valid JSON without configurations: nothing, and no "nothing found" message either.
  for (const char* body : {R"([{"remarks":"a"},{"ps":"b"}])", "[]", "{}", R"({"outbounds":5})"}) {
    const ImportResult r = ParseImportText(body);
    EXPECT_TRUE(r.keys.empty()) << body;
    // An "outbounds" member of whatever type makes the object count as a configuration, so this
    // one is tried and refused with an error, while the other bodies hold nothing to try.
    EXPECT_EQ(r.errors.size(), std::string(body) == R"({"outbounds":5})" ? 1u : 0u) << body;
  }
}

TEST(ParseImportText, JsonConfigurationWithoutProxyIsAnError) {
  const ImportResult r = ParseImportText(R"([{"remarks":"Local only","outbounds":[{"protocol":"freedom"}]},
                                            {"remarks":"Local only","outbounds":[{"protocol":"freedom"}]}])");
  EXPECT_TRUE(r.keys.empty());
  // Both elements serialise to the same key: tried once, one error.
  EXPECT_EQ(test::RuAll(r.errors), (std::vector<std::string>{"json:// — в конфиге нет прокси-outbound"}));
}

TEST(ParseImportText, OddMemberTypesInConfigurations) {
  const ImportResult r = ParseImportText(R"([{"remarks":5,"outbounds":[{"protocol":"vless",
      "settings":{"vnext":[{"address":"a.example","port":1}]}}]},
      {"remarks":{"x":"осталось дней"},"ps":null,"outbounds":[1,{"protocol":2},{"protocol":"trojan"}]}])");
  ASSERT_EQ(r.keys.size(), 2u);
  // A "remarks" that is not a string is ignored, and the name comes from the address and port.
  EXPECT_EQ(r.keys[0].first, "a.example:1");
  // The expiry words inside the "remarks" object must not turn this element into a pseudo-entry.
  // The outbounds 1 and {"protocol":2} are skipped; the trojan one is taken, and without settings
  // it has no address and port 0, hence "JSON:0".
  EXPECT_EQ(r.keys[1].first, "JSON:0");
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.expiry_text, "");
}

TEST(ParseImportText, ExpiryAndInformationalEntries) {
  struct Case {
    std::string body;
    // Counts the keys that remain once expiry and informational entries are taken out.
    size_t keys;
    std::string expiry;
  };
  const Case cases[] = {
      {Lines({"vless://x@h.example:1#%E2%8F%B3%2030%20%D0%BE%D1%81%D1%82%D0%B0%D0%BB%D0%BE%D1%81%D1%8C%20%D0%B4%D0%BD%D0%B5%D0%B9",
              kA}),
       1, "⏳ 30 ОСТАЛОСЬ ДНЕЙ"},
      {Lines({"vless://x@h.example:1#%23%20Expire%3A%202026-01-01%20", kA}), 1, "# EXPIRE: 2026-01-01"},
      {Lines({"vless://x@h.example:1#first%20expire", "ss://x#second%20EXPIRE", kA}), 1, "SECOND EXPIRE"},
      {Lines({"vless://x@h.example:1#%D0%9D%D0%B0%D1%88%20TG%3A%20%40support", kA}), 1, ""},
      {Lines({"trojan://x@h.example:1#App%20not%20supported", "vless://x@h.example:2#%D0%9F%D0%BE%D0%B4%D0%B4%D0%B5%D1%80%D0%B6%D0%BA%D0%B0"}), 0, ""},
      // Both kinds of marker: an expiry entry.
      {Lines({"vless://x@h.example:1#Expire%20%D0%BD%D0%B0%D1%88%20tg"}), 0, "EXPIRE НАШ TG"},
      {"[" + std::string(R"({"remarks":"## Истекает 01.01 ##","outbounds":[]},)") +
           R"({"ps":"Благодарим за выбор","outbounds":[]},{"remarks":"Node","outbounds":[{"protocol":"vless"}]}])",
       1, "ИСТЕКАЕТ 01.01"},
  };
  for (const auto& c : cases) {
    const ImportResult r = ParseImportText(c.body);
    EXPECT_EQ(r.keys.size(), c.keys) << c.body;
    EXPECT_EQ(r.expiry_text, c.expiry) << c.body;
    EXPECT_TRUE(r.errors.empty()) << c.body << (r.errors.empty() ? "" : r.errors[0].Ru());
  }
}

TEST(ParseImportText, ErrorLabels) {
  const std::string long_bad = "vless://" + std::string(60, 'u') + "@host.example.org:0";
  const std::string vmess_ps = "vmess://" + Base64Encode(R"({"ps":"From ps","add":"","port":1})") + "#Fragment";
  // A "ps" that is not a string does not count, so the label comes from the fragment; in the line
  // above, the string "ps" wins over it.
  const std::string vmess_no_ps = "vmess://" + Base64Encode(R"({"ps":5,"add":"","port":1})") + "#Frag%20ment";
  const ImportResult r = ParseImportText(Lines({
      "vless://id@h.example:0#My%20%20Server",
      long_bad,
      long_bad,
      vmess_ps,
      vmess_no_ps,
      "vmess://id@h.example:0",
      "trojan://@t.example:443",
      "trojan://pw@t.example:443?type=quic",
      "hy2://pw@" + std::string(50, 'h') + ".example:443?obfs=salamander",
  }));
  EXPECT_TRUE(r.keys.empty());
  const std::vector<std::string> expected = {
      "My Server — неверный порт: 0",
      "vless:// — неверный порт: 0",
      "From ps — vmess: нет адреса или порта",
      "Frag ment — vmess: нет адреса или порта",
      "vmess:// — неверный порт: 0",
      "trojan:// — нет пароля trojan",
      "trojan://t.example:443 — неизвестный транспорт: quic",
      "hy2://" + std::string(42, 'h') + "... — hysteria2: для obfs=salamander нужен obfs-password",
  };
  EXPECT_EQ(test::RuAll(r.errors), expected);
}

TEST(ParseImportText, NothingFound) {
  const std::vector<std::string> only_message = {Message(TextId::NoKeysFound).Ru()};
  // JSON that is cut short counts as plain text here, also when it arrives in base64, and so does
  // a web address or a scheme with a single slash. Each gives the one general message.
  for (const std::string& body : {std::string("Привет, это просто текст."), std::string("{not json"),
                                  std::string("[1, 2"), Base64Encode("hello world, no keys here"),
                                  Base64Encode("[1,2") , std::string("https://sub.example/x"),
                                  std::string(" vless:/broken")}) {
    const ImportResult r = ParseImportText(body);
    EXPECT_TRUE(r.keys.empty()) << body;
    EXPECT_EQ(test::RuAll(r.errors), only_message) << body;
  }
  for (const char* blank : {"", " \r\n\t", "\xEF\xBB\xBF"}) {
    // Blank input, including a lone byte order mark, is no failed import: it yields neither keys
    // nor the "nothing found" message.
    const ImportResult r = ParseImportText(blank);
    EXPECT_TRUE(r.keys.empty());
    EXPECT_TRUE(r.errors.empty());
  }
}

TEST(KeyLabel, VmessPsFirstThenFragment) {
  struct Case { std::string key, label; };
  // An empty "ps" is still a string, so it wins and the label is empty. A number, a body that is
  // not an object or one that cannot be decoded falls through to the fragment, which starts at the
  // first "#" and keeps "+" as it is.
  const Case cases[] = {
      {"vmess://" + Base64Encode(R"({"ps":"Inner"})") + "#Outer", "Inner"},
      {"vmess://" + Base64Encode(R"({"ps":""})") + "#Outer", ""},
      {"vmess://" + Base64Encode(R"({"ps":1})") + "#Outer", "Outer"},
      {"vmess://" + Base64Encode("[1]") + "#A+B%21", "A+B!"},
      {"VMESS://???#x", "x"},
      {"vless://id@h:1#a#b", "a#b"},
      {"vless://id@h:1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyLabel(c.key), c.label) << c.key;
}

TEST(IsSubscriptionUrl, Forms) {
  // Whitespace around the address is ignored, but inside it a space, tab or line break
  // disqualifies the text, so two addresses on two lines are not one subscription.
  EXPECT_TRUE(IsSubscriptionUrl("\n\n  https://sub.example/api?token=1 \r\n"));
  EXPECT_TRUE(IsSubscriptionUrl("HTTP://sub.example"));
  EXPECT_FALSE(IsSubscriptionUrl("https://a.example\nhttps://b.example"));
  EXPECT_FALSE(IsSubscriptionUrl("https://a.example/x y"));
  EXPECT_FALSE(IsSubscriptionUrl("https://a.example/\tx"));
  EXPECT_FALSE(IsSubscriptionUrl("ftp://a.example"));
  EXPECT_FALSE(IsSubscriptionUrl("vless://id@h:1"));
}

TEST(ParseImportText, ConcurrentCallsAgree) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += "vless://id@h" + std::to_string(i) + ".example:443#N" + std::to_string(i) + "\n";
  body += "vmess://broken\n";
  const ImportResult reference = ParseImportText(body);
  ASSERT_EQ(reference.keys.size(), 200u);
  // Sized before the threads start and never resized, because each thread writes through a
  // reference to its own element.
  std::vector<ImportResult> results(4);
  std::vector<std::thread> threads;
  // The capture refers to the vector's element, not to the loop variable, so it stays valid after
  // the iteration ends. The body is shared and only read.
  for (auto& result : results) threads.emplace_back([&] { result = ParseImportText(body); });
  // The results may be read only after these joins, which also keep the body alive for as long as
  // the threads use it.
  for (auto& t : threads) t.join();
  for (const auto& result : results) {
    EXPECT_EQ(result.keys, reference.keys);
    EXPECT_EQ(result.errors, reference.errors);
  }
}

}  // namespace
}  // namespace velmora
