// The Internet Settings proxy values of HKEY_CURRENT_USER and the two WinINet notifications
// that make running programs pick them up.
#include "platform/proxy_settings.h"

#include <windows.h>
#include <wininet.h>

#include <string>

namespace velmora::platform {
namespace {

const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Size query first (presence), then the data; trailing NULs dropped.
std::string ReadString(HKEY key, const wchar_t* name, bool& present) {
  DWORD size = 0;
  present = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  if (!present || size == 0) return {};
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = size;
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &got) != ERROR_SUCCESS) {
    return {};
  }
  data.resize(got / sizeof(wchar_t));
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  return Narrow(data);
}

bool WriteString(HKEY key, const wchar_t* name, const std::string& value) {
  std::wstring w = Widen(value);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                        static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace

bool ReadProxySnapshot(ProxySnapshot& out) {
  out = ProxySnapshot{};
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD enable = 0;
  DWORD size = sizeof(enable);
  if (RegQueryValueExW(key, L"ProxyEnable", nullptr, nullptr, reinterpret_cast<BYTE*>(&enable), &size) != ERROR_SUCCESS) {
    enable = 0;
  }
  out.enable = enable;
  out.server = ReadString(key, L"ProxyServer", out.has_server);
  out.override = ReadString(key, L"ProxyOverride", out.has_override);
  RegCloseKey(key);
  return true;
}

bool WriteProxySettings(const ProxySnapshot& settings) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return false;
  DWORD enable = settings.enable;
  bool ok = RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                           sizeof(enable)) == ERROR_SUCCESS;
  if (settings.has_server) {
    ok = WriteString(key, L"ProxyServer", settings.server) && ok;
  } else {
    RegDeleteValueW(key, L"ProxyServer");
  }
  if (settings.has_override) {
    ok = WriteString(key, L"ProxyOverride", settings.override) && ok;
  } else {
    RegDeleteValueW(key, L"ProxyOverride");
  }
  RegCloseKey(key);
  InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
  return ok;
}

}  // namespace velmora::platform
