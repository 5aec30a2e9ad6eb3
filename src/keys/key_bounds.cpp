// Depth, UTF-8 and control-character checks on key values and on JSON taken from keys.
#include "keys/key_bounds.h"

#include "base/text.h"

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
  const auto [code, length] = DecodeUtf8At(text, i);
  if (length == 0 || code < 0x20 || (code >= 0x7F && code <= 0x9F)) return 0;  // C0, DEL and C1 controls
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
