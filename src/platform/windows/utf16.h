// UTF-8 <-> UTF-16 for the Win32 calls: our strings are UTF-8, the wide API takes UTF-16.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

namespace velmora::platform {

// Calls the Win32 converter twice: without a buffer it returns the length the result needs, then a
// string of that size is filled. The length is passed explicitly, so no terminator is counted.
// With flags 0 malformed input becomes U+FFFD instead of failing; a call that does fail gives an
// empty string.
inline std::wstring Widen(std::string_view text) {
  // The API treats a length of 0 as an error.
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string Narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

inline std::string Narrow(const wchar_t* text, size_t length) { return Narrow(std::wstring_view(text, length)); }

}  // namespace velmora::platform
