// Outside text made drawable: the fonts carry ASCII and the two-byte letters (Cyrillic among
// them), not the symbols and pictographs providers put into their names.
#include "ui/display_text.h"

#include "base/text.h"

namespace velmora::ui {

std::string SanitizeForDisplay(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c >= 32 && c <= 126) out += static_cast<char>(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n) {
      out.append(text.substr(i, 2));
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n) {
      if (c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80) out += '-';
      i += 3;
    } else if ((c & 0xF8) == 0xF0 && i + 3 < n) {
      i += 4;
    } else {
      ++i;
    }
  }
  return Trim(out);
}

}  // namespace velmora::ui
