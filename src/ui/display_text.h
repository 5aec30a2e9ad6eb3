// Outside text (a provider's subscription name or status) made drawable by the interface fonts.
#pragma once
#include <string>
#include <string_view>

namespace velmora::ui {

// Printable ASCII and two-byte UTF-8 kept, general punctuation (E2 80 xx) as "-", other three-
// and four-byte characters and control bytes dropped, then trimmed.
std::string SanitizeForDisplay(std::string_view text);

}  // namespace velmora::ui
