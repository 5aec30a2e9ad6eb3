// The logon restore entry on Windows: the current user's Run value "VelmoraVPN-restore", a
// command line that names velmora-cli.exe beside the running executable.
#include "platform/logon_restore.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/paths.h"
#include "platform/windows/utf16.h"

namespace velmora::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring ValueName() { return Widen(kProxyRestoreEntryName); }

// One argument as CommandLineToArgvW reads it back: in quotes, with the backslashes before a
// quote (or the closing quote) doubled and the quote itself escaped.
std::wstring QuotedArgument(const std::wstring& argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring CommandLine(const std::vector<std::string>& words) {
  std::wstring line;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += L' ';
    // The program's own word ends at the next quote, without escapes (a path has none).
    line += i == 0 ? L"\"" + Widen(words[i]) + L"\"" : QuotedArgument(Widen(words[i]));
  }
  return line;
}

}  // namespace

bool RegisterProxyRestoreAtLogon(const std::filesystem::path& data_dir) {
  const std::filesystem::path dir = ExecutableDir();
  const std::filesystem::path cli = dir / L"velmora-cli.exe";
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_regular_file(cli, ec)) return false;
  const std::wstring line = CommandLine(ProxyRestoreWords(cli, std::filesystem::absolute(data_dir, ec)));
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const LONG status = RegSetValueExW(key, ValueName().c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                                     static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool RemoveProxyRestoreAtLogon(const std::filesystem::path& data_dir) {
  const std::vector<std::string> words = ProxyRestoreAtLogonCommand();
  if (words.empty()) return true;
  std::error_code ec;
  const std::filesystem::path named = ProxyRestoreDataDir(words);
  if (!named.empty() && named.lexically_normal() != std::filesystem::absolute(data_dir, ec).lexically_normal()) {
    return true;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
  const LONG status = RegDeleteValueW(key, ValueName().c_str());
  RegCloseKey(key);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::vector<std::string> ProxyRestoreAtLogonCommand() {
  wchar_t buffer[4096] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, ValueName().c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(buffer, &count);
  if (argv == nullptr) return {};
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) words.push_back(Narrow(argv[i], wcslen(argv[i])));
  LocalFree(argv);
  return words;
}

}  // namespace velmora::platform
