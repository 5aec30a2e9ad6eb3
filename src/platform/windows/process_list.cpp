// Running processes on Windows from a Toolhelp snapshot, by executable file name.
#include "platform/process_list.h"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/windows/utf16.h"

namespace velmora::platform {

// Walks one snapshot of the system's processes and returns their executable names in snapshot
// order. A program running twice is listed twice, and a failed snapshot gives the same empty list
// as one without names.
std::vector<std::string> RunningProcessNames() {
  std::vector<std::string> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32W entry{};
  // Process32FirstW refuses an entry whose dwSize is not set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    std::string name = Narrow(entry.szExeFile);
    if (!name.empty()) names.push_back(std::move(name));
  }
  CloseHandle(snapshot);
  return names;
}

ProcessNameForm RunningProcessNameForm() { return ProcessNameForm::WindowsExecutable; }

const char* SystemProxyOwnerName() { return "Windows"; }

}  // namespace velmora::platform
