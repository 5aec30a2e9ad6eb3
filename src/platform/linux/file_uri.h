// Turning a file:// URI that another program handed us (the desktop portal's answer) into a
// local path the client can open.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// Only file:// URIs with no host (or "localhost"), at most 16 KiB, percent-decoded strictly
// (two hex digits, never %00), with no query or fragment; the result is absolute and at most
// 4096 bytes (PATH_MAX). Nothing otherwise.
std::optional<std::string> LocalPathFromFileUri(std::string_view uri);

}  // namespace velmora::platform
