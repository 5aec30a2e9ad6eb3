// Depth, UTF-8 and control-character checks on key values and on JSON taken from keys.
#include "keys/key_bounds.h"

#include <utility>
#include <vector>

namespace velmora {

bool JsonDepthWithin(const Json& value, size_t max_depth) {
  std::vector<std::pair<const Json*, size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    if (depth + 1 > max_depth) return false;
    for (const Json& child : *item) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

namespace {

// The length of the printable UTF-8 character at text[i], or 0 when the bytes there are a control
// character or not valid UTF-8.
size_t PrintableCharLength(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return c < 0x20 || c == 0x7F ? 0 : 1;
  size_t length = 0;
  char32_t code = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, code = c & 0x07;
  } else {
    return 0;  // a continuation byte, an overlong two-byte lead, or no lead at all
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code <= 0x9F) return 0;  // C1 control characters
  return length;
}

}  // namespace

bool IsPrintableUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = PrintableCharLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string StripControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = PrintableCharLength(text, i);
    if (length == 0) {
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

bool AllStringsPrintable(const Json& value, std::string& member) {
  // Each entry: a value and the name of the object member it belongs to.
  std::vector<std::pair<const Json*, const std::string*>> pending{{&value, nullptr}};
  while (!pending.empty()) {
    const auto [item, name] = pending.back();
    pending.pop_back();
    if (item->is_string()) {
      if (!IsPrintableUtf8(item->get_ref<const std::string&>())) {
        member = name != nullptr ? *name : std::string();
        return false;
      }
    } else if (item->is_object()) {
      for (auto it = item->begin(); it != item->end(); ++it) {
        if (!IsPrintableUtf8(it.key())) {
          member.clear();
          return false;
        }
        pending.emplace_back(&it.value(), &it.key());
      }
    } else if (item->is_array()) {
      for (const Json& element : *item) pending.emplace_back(&element, name);
    }
  }
  return true;
}

}  // namespace velmora
