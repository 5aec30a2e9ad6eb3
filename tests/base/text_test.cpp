// Text utilities: byte-exact behaviour on clipboard, QR and provider text.
#include "base/text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Checks the text helpers against literal inputs, where the expected output is exact down to the
// byte. Cases cover damaged as well as well-formed input, since a helper either passes bad bytes
// through, as PercentDecode does, or returns no value, as Base64Decode and ParseInt do. An empty
// string and no value are therefore different results.
TEST(Trim, WhiteSpaceAndByteOrderMark) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {" \t\r\n\v\f", ""},
      {"  abc \r\n", "abc"},
      {"\xEF\xBB\xBF abc", " abc"},   // only the BOM goes, the space after it stays
      {" \xEF\xBB\xBF" "abc ", "abc"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.out) << c.in;
}

TEST(CaseMapping, LatinAndCyrillic) {
  // Ё and ё lie outside the contiguous А to я range in Unicode, so they need a mapping of their
  // own.
  EXPECT_EQ(ToLower("ЁЛКА Abc"), "ёлка abc");
  EXPECT_EQ(ToUpper("подписка ё z"), "ПОДПИСКА Ё Z");
  EXPECT_EQ(ToLower("ÄÖÜ ΣΩ"), "ÄÖÜ ΣΩ");           // German and Greek untouched
  EXPECT_EQ(ToUpper("äöü σω"), "äöü σω");
  // The literal is split because a hex escape takes in every hex digit after it, and the A would
  // become part of the escape.
  EXPECT_EQ(ToLower("\xD0" "A"), "\xD0" "a");         // broken sequence: lead byte kept, A still mapped
  EXPECT_EQ(ToLower("\xD0"), "\xD0");                  // truncated at the end
  EXPECT_EQ(ToLower("\x80Q"), "\x80q");                // stray continuation byte
}

TEST(Prefixes, CaseRulesAndEmpty) {
  EXPECT_TRUE(StartsWith("vless://x", "vless://"));
  EXPECT_FALSE(StartsWith("VLESS://x", "vless://"));
  EXPECT_TRUE(StartsWithNoCase("VLESS://x", "vless://"));
  EXPECT_FALSE(StartsWithNoCase("ПРИВЕТ", "привет"));  // non-ASCII compares exactly
  EXPECT_FALSE(StartsWith("ab", "abc"));
  EXPECT_TRUE(StartsWith("ab", ""));
  EXPECT_TRUE(Contains("abc", ""));
  EXPECT_TRUE(Contains("abc", "bc"));
  EXPECT_FALSE(Contains("abc", "cb"));
}

// A percent sign without two hex digits after it stays as it is, and decoding goes on at the next
// byte: "%%41" keeps the first sign and turns "%41" into A. The plus flag alone decides whether
// "+" becomes a space.
TEST(PercentDecode, Cases) {
  struct Case { std::string in; bool plus; std::string out; };
  const Case cases[] = {
      {"%41", false, "A"},
      {"%4", false, "%4"},
      {"%zz1", false, "%zz1"},
      {"a%2", false, "a%2"},
      {"%%41", false, "%A"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%D0%9C%d0%be", false, "Мо"},
      {"%FF", false, "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in, c.plus), c.out) << c.in;
}

TEST(Base64, DecodeIsLenient) {
  EXPECT_EQ(Base64Decode("aGVsbG8="), "hello");
  EXPECT_EQ(Base64Decode("aGVsbG8"), "hello");                 // no padding
  EXPECT_EQ(Base64Decode("aGVs\r\nbG8=\n"), "hello");         // broken over lines
  EXPECT_EQ(Base64Decode("aGVsbG8=garbage!!"), "hello");      // after '=' ignored
  EXPECT_EQ(Base64Decode("-_-_"), Base64Decode("+/+/"));      // URL-safe alphabet
  EXPECT_EQ(Base64Decode(""), "");
  EXPECT_EQ(Base64Decode(" \n "), "");
  EXPECT_FALSE(Base64Decode("aGVs.bG8").has_value());
  EXPECT_FALSE(Base64Decode("aGVs%bG8").has_value());
}

TEST(Base64, EncodePadsAndRoundTrips) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 256 bytes are 85 groups of three and one byte over, so the round trip covers zero bytes, high
  // bytes and padding.
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

TEST(Base64, LooksLike) {
  EXPECT_FALSE(LooksLikeBase64("abcdefg"));
  EXPECT_TRUE(LooksLikeBase64("abcdefgh"));
  EXPECT_TRUE(LooksLikeBase64("abcd\n efgh=="));
  // Padding and spaces do not make up for missing characters: this input is 11 bytes long but has
  // only four letters.
  EXPECT_FALSE(LooksLikeBase64("abcd====   "));
  EXPECT_FALSE(LooksLikeBase64("abcdefgh."));
  EXPECT_FALSE(LooksLikeBase64("vless://abcdefgh"));
}

TEST(ParseInt, StrictDecimal) {
  EXPECT_EQ(ParseInt(" 443 \r\n"), 443);
  EXPECT_EQ(ParseInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(ParseInt("2147483647"), INT32_MAX);
  EXPECT_EQ(ParseInt("\xEF\xBB\xBF" "7"), 7);
  EXPECT_EQ(ParseInt("007"), 7);
  // The first two values are one step outside the 32-bit range, and the 20-digit one does not fit
  // 64 bits either.
  for (const char* bad : {"2147483648", "-2147483649", "+1", "1 2", "", "-", "12a", "99999999999999999999", " - 1"}) {
    EXPECT_FALSE(ParseInt(bad).has_value()) << bad;
  }
}

TEST(Split, KeepsEmptyPieces) {
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  // The number of pieces is the number of separators plus one, so empty input still gives one
  // empty piece.
  EXPECT_EQ(Split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(Split("a,", ','), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(Split("abc", ','), (std::vector<std::string>{"abc"}));
}

TEST(SplitLines, TrimsAndDropsEmpty) {
  EXPECT_EQ(SplitLines("\xEF\xBB\xBF" "one\r\n\r\n  two  \n\n"), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(SplitLines(" \r\n\t").empty());
}

TEST(CollapseSpaces, Runs) {
  EXPECT_EQ(CollapseSpaces("  a \t\r\n b  "), "a b");
  EXPECT_EQ(CollapseSpaces(""), "");
  EXPECT_EQ(CollapseSpaces("   "), "");
}

TEST(TruncateUtf8, NeverSplitsCharacter) {
  EXPECT_EQ(TruncateUtf8("abc", 3), "abc");
  // The limit counts bytes of the kept text, not the dots, so the result may be longer than the
  // limit.
  EXPECT_EQ(TruncateUtf8("abcd", 3), "abc...");
  EXPECT_EQ(TruncateUtf8("ЖЖ", 3), "Ж...");   // 4 bytes, cut at 3 falls inside the second letter
  EXPECT_EQ(TruncateUtf8("ЖЖ", 1), "...");
}

TEST(QuotedText, DropsWhatHidesOrReordersTextAndCutsByCharacters) {
  struct Case {
    std::string text;
    size_t max_chars;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", 48, "plain"},
      {"  a \t\r\n b  ", 48, "a b"},
      {"\x1b[2J\x07x\xC2\x9B\x7F", 48, "[2Jx"},                               // C0, C1 and DEL
      {"\xE2\x80\xAE" "exe.txt", 48, "exe.txt"},                                  // U+202E
      {"a\xE2\x80\x8B" "b\xE2\x81\xA0" "c\xEF\xBB\xBF" "d\xC2\xAD" "e", 48, "abcde"},  // zero-width, BOM, soft hyphen
      {"\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C", 48, "x"},          // isolates, RLM, ALM
      {"a\xC2\xA0\xE2\x80\xA8" "b", 48, "a b"},                                  // no-break space, line separator
      {"\xFF\xC0\xAFok\xED\xA0\x80", 48, "ok"},                              // invalid, overlong, surrogate
      {"Жёлтый", 3, "Жёл..."},
      {"abc", 3, "abc"},
      {"ab cd", 3, "ab..."},
      {"ab", 0, "..."},
      {"", 48, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedText(c.text, c.max_chars), c.quoted) << c.text;
  EXPECT_EQ(QuotedText(std::string(10 << 20, 'z')), std::string(kQuotedTextChars, 'z') + "...");
}

}  // namespace
}  // namespace velmora
