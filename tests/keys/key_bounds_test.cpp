// Keys that would make the core's document huge or too deep to serialise: json:// configurations
// past the size and depth limits, over-long share links, deep xhttp extras and deep JSON bodies.
#include <gtest/gtest.h>

#include <string>

#include "keys/config_builder.h"
#include "keys/key_list.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"
#include "base/text.h"
#include "support/test_os.h"

namespace velmora {
namespace {

const Message kTooDeep(TextId::JsonKeyTooDeep);
const Message kTooLarge(TextId::JsonKeyTooLarge);

// A configuration whose proxy outbound carries the member "x" = inner; the outbound itself sits at
// depth 3 (configuration, outbounds, outbound), so arrays nested n deep in inner make the
// configuration 3 + n deep.
std::string ConfigWith(const std::string& inner) {
  return R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"v.example","port":443}]},"x":)" +
         inner + "}]}";
}

std::string Nested(size_t levels, const std::string& core = "") {
  return std::string(levels, '[') + core + std::string(levels, ']');
}

// "0,0,...,0" of about the given number of bytes.
std::string Zeros(size_t bytes) {
  std::string out = "0";
  while (out.size() + 2 <= bytes) out += ",0";
  return out;
}

std::string JsonKey(const std::string& config) { return "json://" + Base64Encode(config); }

struct Refusal {
  std::string key;
  Message error;
};

std::vector<Refusal> OversizedKeys() {
  return {
      {JsonKey(ConfigWith(Nested(30))), kTooDeep},   // 33 levels
      {JsonKey(ConfigWith(Nested(10000))), kTooDeep},
      {JsonKey(ConfigWith(Nested(100000))), kTooDeep},
      {JsonKey(ConfigWith("[" + Zeros(512 * 1024) + "]")), kTooLarge},
      {JsonKey(ConfigWith("\"" + std::string(600 * 1024, 'a') + "\"")), kTooLarge},
  };
}

TEST(KeyBounds, OversizedJsonKeysAreRefusedAndNeverStored) {
  for (const Refusal& c : OversizedKeys()) {
    Message error;
    EXPECT_FALSE(ParseKey(c.key, error)) << c.key.size();
    EXPECT_EQ(error, c.error) << c.key.size();
    // The import names it by its scheme alone and keeps nothing.
    const ImportResult r = ParseImportText(c.key);
    EXPECT_TRUE(r.keys.empty());
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], Message(TextId::KeyRefusedAs, "json://", c.error));
    EXPECT_EQ(RedactedKey(c.key), "json://");
  }
}

TEST(KeyBounds, JsonKeysAtTheLimitsAreRead) {
  // 32 levels: the outbound's three plus 29 arrays.
  Message error;
  const auto deep = ParseKey(JsonKey(ConfigWith(Nested(29))), error);
  ASSERT_TRUE(deep) << error.Ru();
  EXPECT_EQ(deep->name, "v.example:443");
  const std::string config = ConfigWith("[" + Zeros(512 * 1024 - 200) + "]");
  ASSERT_LE(config.size(), 512u * 1024u);
  EXPECT_TRUE(ParseKey(JsonKey(config), error)) << error.Ru();
}

// Parsing, both builders, the indented and the compact dump, re-encoding and the import of a
// JSON body, all on a thread with a quarter of a Windows thread's default stack: the depth
// limit keeps every recursive step of the JSON library far from its end.
TEST(KeyBounds, EverySerialisationFitsASmallThreadStack) {
  // The largest document the limits allow: a wide array at the deepest level.
  const std::string widest = ConfigWith(Nested(28, "[" + Zeros(512 * 1024 - 300) + "]"));
  ASSERT_LE(widest.size(), 512u * 1024u);
  const std::string deep_body = "[" + ConfigWith(Nested(100000)) + "]";

  bool parsed = false, refused_deep = false, import_refused = false;
  size_t config_bytes = 0, probe_bytes = 0, reencoded_bytes = 0;
  std::string import_error;
  const bool ran = test::RunOnThreadWithStack(256 * 1024, [&] {
    Message error;
    const auto node = ParseKey(JsonKey(widest), error);
    parsed = node.has_value();
    if (node) {
      Settings settings;
      settings.fragment = true;
      config_bytes = BuildCoreConfig(*node, settings, InboundPorts{10808, 10809}).dump(2).size();
      probe_bytes = BuildProbeConfig(*node, 21080).dump(2).size();
      reencoded_bytes = EncodeJsonKey(node->full_config).size();
    }
    refused_deep = !ParseKey(JsonKey(ConfigWith(Nested(100000))), error) && error == kTooDeep;
    const ImportResult r = ParseImportText(deep_body);
    import_refused = r.keys.empty() && r.errors.size() == 1;
    if (!r.errors.empty()) import_error = r.errors[0].Ru();
  });
  ASSERT_TRUE(ran);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(refused_deep);
  EXPECT_TRUE(import_refused);
  EXPECT_EQ(import_error, Message(TextId::KeyRefusedAs, "json://", kTooDeep).Ru());
  // Each element of the widest array ("0," in the key) is written on its own line indented by
  // two spaces per level: about 34 times its size, never the square of the depth.
  EXPECT_GT(config_bytes, 20 * widest.size());
  EXPECT_LT(config_bytes, 40 * widest.size());
  EXPECT_LT(probe_bytes, 40 * widest.size());
  EXPECT_GT(reencoded_bytes, widest.size());
}

TEST(KeyBounds, OverlongShareLinksAndDeepExtras) {
  Message error;
  const std::string path(64 * 1024, 'a');
  EXPECT_FALSE(ParseKey("vless://id@h.example:443?type=ws&path=" + path, error));
  EXPECT_EQ(error.Ru(), Message(TextId::KeyTooLong).Ru());
  EXPECT_TRUE(ParseKey("vless://id@h.example:443?type=ws&path=" + path.substr(100), error)) << error.Ru();
  // A VMess line read through the import takes the same limit.
  const std::string vmess = "vmess://" + Base64Encode(R"({"add":"h","port":1,"path":")" + path + R"("})");
  const ImportResult r = ParseImportText(vmess);
  EXPECT_TRUE(r.keys.empty());
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].Ru(), "vmess://h:1 — ключ длиннее 64 КБ");

  // An xhttp extra nested past the limit is not taken, like one that does not parse.
  auto extra_of = [&](size_t levels) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += "%7B%22a%22%3A";
    text += "1";
    for (size_t i = 0; i < levels; ++i) text += "%7D";
    const auto node = ParseKey("vless://id@h.example:443?type=xhttp&extra=" + text, error);
    EXPECT_TRUE(node) << levels << ": " << error.Ru();
    return node ? node->outbound["streamSettings"]["xhttpSettings"] : Json();
  };
  EXPECT_TRUE(extra_of(32).contains("extra"));
  EXPECT_FALSE(extra_of(33).contains("extra"));
  EXPECT_FALSE(extra_of(3000).contains("extra"));
}

}  // namespace
}  // namespace velmora
