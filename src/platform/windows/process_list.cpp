// Running processes on Windows from a Toolhelp snapshot, by executable file name.
#include "platform/process_list.h"

#include <windows.h>
#include <tlhelp32.h>

namespace velmora::platform {
namespace {

std::string WideToUtf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size - 1));
  return out;
}

}  // namespace

std::vector<std::string> RunningProcessNames() {
  std::vector<std::string> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    std::string name = WideToUtf8(entry.szExeFile);
    if (!name.empty()) names.push_back(std::move(name));
  }
  CloseHandle(snapshot);
  return names;
}

ProcessNameForm RunningProcessNameForm() { return ProcessNameForm::WindowsExecutable; }

const char* ForeignSystemProxyName() { return "Системный прокси Windows"; }

}  // namespace velmora::platform
