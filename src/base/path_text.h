// UTF-8 text of a path and back, for messages, JSON and the command line (paths are UTF-16 on
// Windows and bytes on Linux; std::filesystem converts).
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

inline std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace velmora
