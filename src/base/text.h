// Byte-level text functions on UTF-8 strings shared by the key parser, key lists and the UI.
// All are pure and thread-safe. "White space" means exactly the bytes 0x20 and 0x09..0x0D.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

bool IsSpaceByte(unsigned char c);

// White space off both ends, then one leading byte order mark (nothing trimmed after it).
std::string Trim(std::string_view text);
// The same as a view into text, and in place (a long text is not copied).
std::string_view TrimmedView(std::string_view text);
void TrimInPlace(std::string& text);

// Latin and Cyrillic (А..Я, Ё) case mapping; broken UTF-8 passes through byte by byte.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

bool StartsWith(std::string_view text, std::string_view prefix);
// ASCII letters compare case-insensitively; other bytes exactly.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool Contains(std::string_view text, std::string_view needle);

// "%XX" becomes its byte; a "%" without two hex digits is kept. "+" becomes a space only with the flag.
std::string PercentDecode(std::string_view text, bool plus_as_space = false);
// Every byte but ASCII letters, digits and "-_.~" as %XX (upper-case hex).
std::string PercentEncode(std::string_view text);

// Lenient: standard and URL-safe alphabets, white space skipped, the first "=" ends the input,
// missing padding accepted. Fails on any other byte.
std::optional<std::string> Base64Decode(std::string_view text);
std::string Base64Encode(std::string_view bytes);
// Only base64 bytes, white space and "=", with at least 8 alphabet bytes.
bool LooksLikeBase64(std::string_view text);

// Strict decimal int32: optional "-", digits, nothing else (outer white space and a BOM allowed).
std::optional<int32_t> ParseInt(std::string_view text);

// Every piece between delimiters, empty ones included.
std::vector<std::string> Split(std::string_view text, char delimiter);
// Lines cut at LF, each trimmed, empty ones dropped.
std::vector<std::string> SplitLines(std::string_view text);
// Runs of white space become one space; none at the start or end.
std::string CollapseSpaces(std::string_view text);
// At most max_bytes bytes without splitting a character, then "..."; shorter text unchanged.
std::string TruncateUtf8(std::string_view text, size_t max_bytes);

// The code point of the valid UTF-8 sequence at text[i] (i < text.size()) and its length; length 0
// for an invalid, overlong, surrogate or truncated sequence.
std::pair<char32_t, size_t> DecodeUtf8At(std::string_view text, size_t i);

// Outside text (a key's label, a value out of a key or a peer's reply) as a message may quote it:
// invalid UTF-8, control characters, and the direction and zero-width marks that reorder or hide
// what surrounds them are dropped, white space runs become one space, and the result keeps at most
// max_chars characters, then "...". Only the part kept is read, so a huge text costs little.
inline constexpr size_t kQuotedTextChars = 48;
std::string QuotedText(std::string_view text, size_t max_chars = kQuotedTextChars);

}  // namespace velmora
