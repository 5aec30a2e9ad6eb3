// The current user's proxy settings on Windows: the Internet Settings registry values of
// HKEY_CURRENT_USER, and the same settings together with the automatic configuration (script
// URL, auto-detect) as WinINet's per-connection options of the default connection, which is
// what programs use; then the two WinINet notifications that make running programs pick them up.
#include "platform/proxy_settings.h"
#include "platform/windows/utf16.h"

#include <windows.h>
#include <wininet.h>

#include <string>

namespace velmora::platform {
namespace {

const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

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

// The default connection's flags and configuration script URL; false when WinINet refuses.
bool QueryConnectionOptions(DWORD& flags, std::string& auto_config_url) {
  INTERNET_PER_CONN_OPTIONW options[2] = {};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[1].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = sizeof(list);
  list.pszConnection = nullptr;  // the default (LAN) connection
  list.dwOptionCount = 2;
  list.pOptions = options;
  DWORD size = sizeof(list);
  if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) return false;
  flags = options[0].Value.dwValue;
  auto_config_url.clear();
  if (options[1].Value.pszValue) {
    auto_config_url = Narrow(options[1].Value.pszValue);
    GlobalFree(options[1].Value.pszValue);
  }
  return true;
}

// Sets the default connection's flags, server and bypass list, and its script URL when asked.
bool SetConnectionOptions(DWORD flags, const ProxySnapshot& settings, bool set_auto_config_url) {
  std::wstring server = Widen(settings.server);
  std::wstring bypass = Widen(settings.override);
  std::wstring script = Widen(settings.auto_config_url);
  INTERNET_PER_CONN_OPTIONW options[4] = {};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[0].Value.dwValue = flags;
  options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  options[1].Value.pszValue = settings.has_server ? server.data() : nullptr;
  options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
  options[2].Value.pszValue = settings.has_override ? bypass.data() : nullptr;
  options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
  options[3].Value.pszValue = script.empty() ? nullptr : script.data();
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = sizeof(list);
  list.pszConnection = nullptr;
  list.dwOptionCount = set_auto_config_url ? 4 : 3;
  list.pOptions = options;
  return InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list)) != FALSE;
}

bool SameSettings(const ProxySnapshot& want, const ProxySnapshot& got) {
  if (want.enable != got.enable || want.has_server != got.has_server || want.has_override != got.has_override ||
      (want.has_server && want.server != got.server) || (want.has_override && want.override != got.override)) {
    return false;
  }
  if (!want.has_auto) return true;
  return got.has_auto && want.auto_detect == got.auto_detect && want.auto_config == got.auto_config &&
         want.auto_config_url == got.auto_config_url;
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
  DWORD flags = 0;
  if (QueryConnectionOptions(flags, out.auto_config_url)) {
    out.has_auto = true;
    out.auto_detect = (flags & PROXY_TYPE_AUTO_DETECT) != 0;
    out.auto_config = (flags & PROXY_TYPE_AUTO_PROXY_URL) != 0;
  }
  return true;
}

bool WriteProxySettings(const ProxySnapshot& settings) {
  // The default connection first: without the automatic configuration switched off, a script or
  // auto-detect would still decide for programs while the registry names our proxy.
  DWORD flags = PROXY_TYPE_DIRECT | (settings.enable != 0 ? PROXY_TYPE_PROXY : 0);
  if (settings.has_auto) {
    if (settings.auto_detect) flags |= PROXY_TYPE_AUTO_DETECT;
    if (settings.auto_config) flags |= PROXY_TYPE_AUTO_PROXY_URL;
  } else {
    DWORD current = 0;
    std::string url;
    if (QueryConnectionOptions(current, url)) flags |= current & (PROXY_TYPE_AUTO_DETECT | PROXY_TYPE_AUTO_PROXY_URL);
  }
  bool ok = SetConnectionOptions(flags, settings, settings.has_auto);

  // The registry values, exactly as they are to stand (also read by programs that look there).
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return false;
  DWORD enable = settings.enable;
  ok = RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                      sizeof(enable)) == ERROR_SUCCESS && ok;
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

  ProxySnapshot back;
  return ok && ReadProxySnapshot(back) && SameSettings(settings, back);
}

}  // namespace velmora::platform
