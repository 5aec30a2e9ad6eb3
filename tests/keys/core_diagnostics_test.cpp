// Core diagnostics: the message made from a failed configuration test and the capability probe.
#include "keys/core_diagnostics.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kTooOld = "Ядро слишком старое для этого ключа — обновите core\\xray.exe. (";

TEST(ExplainCoreError, ChoosesAndClassifiesTheMessage) {
  struct Case { std::string output, expected; };
  const std::string cyrillic300 = std::string("a").append(Repeat("ж", 150));  // 301 bytes, odd so the cut lands mid-letter
  const std::string long_unknown = std::string("unknown config id: ").append(Repeat("я", 91));  // 19 + 182 = 201 bytes
  const Case cases[] = {
      {"", "без подробностей"},
      {" \r\n\t\n  \n", "без подробностей"},
      {"only line", "only line"},
      {"first\nsecond\r\n", "second"},
      // The last line saying "failed to" / "Failed to start" wins over later lines.
      {"a failed to x\nb failed to y\nplain tail\n", "b failed to y"},
      {"Failed to start: boom\r\ntrailing info\r\n\r\n", "Failed to start: boom"},
      {"FAILED TO load\nlast", "last"},  // the markers are case-sensitive
      // Only the text after the last " > " of a cause chain.
      {"main: failed to read > conf: failed to build > bad port 70000", "bad port 70000"},
      {"x\nFailed to start: a > b > vless without TLS is deprecated",
       "Xray запрещает VLESS без TLS/шифрования к публичному адресу — ключ устарел, запросите новый."},
      {"failed to build TLS config > allowInsecure is removed",
       "Ядро не поддерживает allowInsecure — нужен ключ с отпечатком сертификата (pcs)."},
      {"failed to load > unknown protocol: hysteria", kTooOld + "unknown protocol: hysteria)"},
      {"infra/conf: unknown config id: tun", kTooOld + "infra/conf: unknown config id: tun)"},
      // 120 bytes on a character boundary inside the parentheses: 19 ASCII bytes, then 50 letters.
      {long_unknown, kTooOld + "unknown config id: " + Repeat("я", 50) + "...)"},
      {cyrillic300, std::string("a").append(Repeat("ж", 109)).append("...")},
      {Repeat("b", 220), Repeat("b", 220)},
      {Repeat("b", 221), Repeat("b", 220) + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(ExplainCoreError(c.output).Ru(), c.expected) << c.output;
}

TEST(CapabilityCheck, DocumentIsOneCompactLineInTheFixedOrder) {
  const std::string expected =
      R"({"log":{"loglevel":"none"},"outbounds":[{"protocol":"vless","tag":"proxy","settings":{"vnext":)"
      R"([{"address":"capability-check.invalid","port":443,"users":[{"id":"5f0e2a97-1c3b-47e9-9a6d-0b7c5e2f4a19",)"
      R"("encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":)"
      R"({"serverName":"capability-check.invalid","allowInsecure":true}}}],"stats":{},"policy":{"system":)"
      R"({"statsInboundDownlink":true,"statsInboundUplink":true,"statsOutboundDownlink":true,)"
      R"("statsOutboundUplink":true}},"metrics":{"listen":"127.0.0.1:10813","tag":"metrics"}})";
  EXPECT_EQ(CapabilityCheckDocument(), expected);
}

TEST(CapabilityCheck, OnlyAFailureNamingTheOptionCountsAgainstTheCore) {
  EXPECT_TRUE(CoreAcceptsAllowInsecure(true, ""));
  EXPECT_TRUE(CoreAcceptsAllowInsecure(true, "warning: allowInsecure is deprecated"));
  EXPECT_TRUE(CoreAcceptsAllowInsecure(false, "failed to start: spawn error 2"));
  EXPECT_FALSE(CoreAcceptsAllowInsecure(false, "Failed to start: > allowInsecure is removed"));
  EXPECT_TRUE(CoreAcceptsAllowInsecure(false, "allowinsecure"));  // the word is matched exactly
  EXPECT_TRUE(CoreSupportsAllowInsecure.load());                 // the process starts out trusting the core
}

}  // namespace
}  // namespace velmora
