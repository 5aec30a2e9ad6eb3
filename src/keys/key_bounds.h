// Limits on what a key may carry into the core's document, and the checks that enforce them
// without recursion, so a hostile key is refused before anything serialises it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "keys/parsed_node.h"

namespace velmora {

// A json:// configuration: at most this many bytes once base64-decoded ...
inline constexpr size_t kMaxJsonKeyBytes = 512 * 1024;
// ... and arrays and objects nested at most this deep (the top-level object counts as 1). Real
// configurations stay near 10; the indented dump of the document then grows at most about
// 2 * depth times the configuration's size and recurses this deep on the thread that writes it.
inline constexpr size_t kMaxJsonDepth = 32;
// A share link (every scheme but json://) is at most this long; real ones stay below 4 KiB.
inline constexpr size_t kMaxShareLinkBytes = 64 * 1024;

// Refusals past the bounds: JsonKeyTooLarge, JsonKeyTooDeep, KeyTooLong; a host failing
// IsPrintableUtf8: BadHostChar.

// Arrays and objects in value nest no deeper than max_depth (a scalar has depth 0). Walks with a
// heap stack, so any depth the JSON parser built can be measured.
bool JsonDepthWithin(const Json& value, size_t max_depth);

// Valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF) holding no control
// character: none of U+0000..U+001F, U+007F, U+0080..U+009F.
bool IsPrintableUtf8(std::string_view text);
// The text without the bytes IsPrintableUtf8 refuses: for key text quoted in a message.
std::string StripControls(std::string_view text);

// The first string in value (a member name or a string value, walked without recursion) that is
// not IsPrintableUtf8. Returns false when there is one and sets member to the name of the object
// member it sits in ("" at the top level, or when that name itself is the bad text).
bool AllStringsPrintable(const Json& value, std::string& member);

}  // namespace velmora
