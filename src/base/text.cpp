// Byte-level text functions: trimming, case mapping, percent and base64 codecs, strict integers.
#include "base/text.h"

#include <limits>
#include <utility>

namespace velmora {
namespace {

// Trims, maps, decodes and splits UTF-8 text by fixed byte rules, without consulting the locale.
// The case functions share one UTF-8 walker and differ only in the mapping they hand it. ParseInt
// and SplitLines build on Trim, so both tolerate outer white space and a byte order mark. Decoders
// that can fail return an empty optional, which keeps failure apart from an empty result.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Value of a base64 byte in either alphabet, or -1.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Writes the shortest form for the code point's range. Example: 0x451 gives 0xC0 | 0x11 = 0xD1,
// then 0x80 | 0x11 = 0x91.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Walks the text as UTF-8, mapping each decoded code point; undecodable bytes are copied.
template <typename Map>
std::string MapCodePoints(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    uint32_t cp = lead;
    // The lead byte gives the length and the top bits of the code point. Example: D0 81 starts
    // with 0x10, and the loop below makes it (0x10 << 6) | 0x01 = 0x401.
    if ((lead & 0xE0) == 0xC0) {
      len = 2;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      len = 3;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      len = 4;
      cp = lead & 0x07;
    }
    if (len > 1) {
      // A sequence cut off by the end of the text fails here, before any byte past the end is
      // read.
      bool ok = i + len <= text.size();
      for (size_t k = 1; ok && k < len; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (!IsContinuation(c)) ok = false;
        else cp = (cp << 6) | (c & 0x3F);
      }
      // Only the lead byte is copied, and the walk resumes at the next one, which may be a valid
      // character: in D0 41 the D0 stays and the "A" is still mapped.
      if (!ok) {
        out += text[i];
        ++i;
        continue;
      }
    }
    // A lone byte from 0x80 up must not reach AppendUtf8, which would turn it into two bytes.
    if (lead < 0x80 || len > 1) {
      AppendUtf8(out, map(cp));
    } else {
      out += text[i];  // a stray continuation byte or an invalid lead byte
    }
    i += len;
  }
  return out;
}

}  // namespace

// Bytes from 0x80 up never count, so trimming cannot cut into a multi-byte character.
bool IsSpaceByte(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

std::string_view TrimmedView(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpaceByte(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && IsSpaceByte(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string_view rest = text.substr(begin, end - begin);
  if (StartsWith(rest, kBom)) rest.remove_prefix(kBom.size());
  return rest;
}

std::string Trim(std::string_view text) { return std::string(TrimmedView(text)); }

void TrimInPlace(std::string& text) {
  const std::string_view rest = TrimmedView(text);
  const size_t begin = static_cast<size_t>(rest.data() - text.data());
  text.erase(begin + rest.size());
  text.erase(0, begin);
}

std::string ToLower(std::string_view text) {
  return MapCodePoints(text, [](uint32_t cp) -> uint32_t {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    // А..Я lie 0x20 below а..я, as in ASCII: 0x41F becomes 0x43F. Ё stands outside that range and
    // needs its own line.
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
    if (cp == 0x401) return 0x451;
    return cp;
  });
}

std::string ToUpper(std::string_view text) {
  return MapCodePoints(text, [](uint32_t cp) -> uint32_t {
    if (cp >= 'a' && cp <= 'z') return cp - 0x20;
    if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
    if (cp == 0x451) return 0x401;
    return cp;
  });
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  // Folds single bytes without decoding, so Cyrillic letters must match in case here, unlike after
  // ToLower.
  auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 0x20) : c; };
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (fold(static_cast<unsigned char>(text[i])) != fold(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

bool Contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::string PercentDecode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A "%" with fewer than two bytes after it falls through and is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = HexValue(static_cast<unsigned char>(text[i + 1]));
      const int lo = HexValue(static_cast<unsigned char>(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        // The decoded byte bypasses the plus rule below: "%2B" stays "+" even with plus_as_space.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (c == '+' && plus_as_space) ? ' ' : c;
  }
  return out;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsSpaceByte(c)) continue;
    if (c == '=') break;
    const int v = Base64Value(c);
    if (v < 0) return std::nullopt;
    // Only the lowest "bits" bits of acc are still waiting; older ones shift out at the top.
    // Example: "TW" is 19 and 22, so acc is 1238 with 12 bits, and 1238 >> 4 = 77 gives "M" with 4
    // bits left.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Fewer than eight leftover bits are dropped: "TQ" carries 12 bits and yields one byte.
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The tail is placed as if zero bytes followed it. One byte gives two characters and "==", two
    // bytes give three and "=": "M" becomes "TQ==".
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool LooksLikeBase64(std::string_view text) {
  size_t alphabet = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsSpaceByte(c) || c == '=') continue;
    if (Base64Value(c) < 0) return false;
    ++alphabet;
  }
  // Any word of eight plain letters passes too, so true is a hint and not proof of an encoding.
  return alphabet >= 8;
}

std::optional<int32_t> ParseInt(std::string_view text) {
  const std::string t = Trim(text);
  std::string_view s = t;
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked at each digit, so value cannot overflow however long the input is. The bound is one
    // above the int32 maximum to let 2147483648 through for "-2147483648"; without the sign, the
    // range check after the loop rejects it.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::vector<std::string> Split(std::string_view text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(delimiter, start);
    if (pos == std::string_view::npos) {
      // The rest is added even when empty: "a," gives "a" and "", and an empty text gives one
      // empty piece.
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (const std::string& piece : Split(text, '\n')) {
    // Trim also takes the CR of a CRLF line end.
    std::string line = Trim(piece);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string CollapseSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (const char c : text) {
    if (IsSpaceByte(static_cast<unsigned char>(c))) {
      // The space is only noted here and written when another visible byte follows, so none ends
      // the result; before the first such byte nothing is noted. "  a  b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

std::string TruncateUtf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Steps back to a character's start. With max_bytes 3, "ЖЖ" (four bytes) is cut at 2; the dots
  // come on top of the limit, so the result has five bytes.
  size_t cut = max_bytes;
  while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]))) --cut;
  std::string out(text.substr(0, cut));
  out += "...";
  return out;
}

std::pair<char32_t, size_t> DecodeUtf8At(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return {c, 1};
  size_t length = 0;
  char32_t code = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, code = c & 0x07;
  } else {
    return {0, 0};
  }
  if (i + length > text.size()) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if (!IsContinuation(next)) return {0, 0};
    code = (code << 6) | (next & 0x3F);
  }
  const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, length};
}

namespace {

// Marks that change the direction of the text around them or draw nothing at all.
bool IsInvisibleMark(char32_t code) {
  return code == 0x00AD || code == 0x061C || code == 0x180E || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF ||
         (code >= 0xFFF9 && code <= 0xFFFB);
}

}  // namespace

std::string QuotedText(std::string_view text, size_t max_chars) {
  std::string out;
  size_t chars = 0;
  bool pending_space = false;
  for (size_t i = 0; i < text.size();) {
    const auto [code, length] = DecodeUtf8At(text, i);
    if (length == 0) {
      ++i;
      continue;
    }
    const std::string_view piece = text.substr(i, length);
    i += length;
    if (code == ' ' || (code >= 0x09 && code <= 0x0D) || code == 0x85 || code == 0xA0 || code == 0x2028 ||
        code == 0x2029) {
      pending_space = !out.empty();
      continue;
    }
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || IsInvisibleMark(code)) continue;
    if (chars + (pending_space ? 1 : 0) >= max_chars) {
      out += "...";
      return out;
    }
    if (pending_space) {
      out += ' ';
      ++chars;
    }
    pending_space = false;
    out.append(piece);
    ++chars;
  }
  return out;
}

}  // namespace velmora
