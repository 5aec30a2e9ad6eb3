// The Windows packages this build made, as a user installs them (under Wine in CI): the portable
// zip (unpacked by the build) holds the client, its tool, its pictures and an empty core folder
// with its note, and starts; the per-user installer run silently puts the client under
// %LOCALAPPDATA%\Programs\VelmoraVPN with a Start-menu entry, the installed client's window
// appears, and the uninstaller removes the autostart task, the Run value and every program file,
// keeping the user's data unless /REMOVEDATA asks otherwise.
#include <windows.h>
#include <knownfolders.h>
#include <oleauto.h>
#include <shlobj.h>
#include <taskschd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/core_fixtures.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;

constexpr wchar_t kClass[] = L"VelmoraVPNWindow";
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraVPN";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A path of the Linux build host, reached through Wine's drive Z:.
fs::path HostPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  return fs::path(path);
}

fs::path KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  fs::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder))) result = folder;
  CoTaskMemFree(folder);
  return result;
}

// Starts program with arguments and waits up to timeout_ms; the exit code, or -1.
long RunAndWait(const fs::path& program, const std::wstring& args, DWORD timeout_ms) {
  std::wstring line = L"\"" + program.wstring() + L"\"" + (args.empty() ? L"" : L" " + args);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  long code = -1;
  if (WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0) {
    DWORD exit = 0;
    GetExitCodeProcess(pi.hProcess, &exit);
    code = static_cast<long>(exit);
  } else {
    TerminateProcess(pi.hProcess, 9);
  }
  CloseHandle(pi.hProcess);
  return code;
}

// The client started from program: its window appears, then it closes on WM_CLOSE with 0.
void StartsAndCloses(const fs::path& program) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  HWND window = nullptr;
  WaitUntil([&] {
    HWND hwnd = nullptr;
    while ((hwnd = FindWindowExW(nullptr, hwnd, kClass, nullptr)) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(hwnd, &owner);
      if (owner == pi.dwProcessId) window = hwnd;
    }
    return window != nullptr || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
  }, 60000);
  EXPECT_NE(window, nullptr) << "no window from " << program.string();
  if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD code = 9;
  if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 9);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
}

std::set<std::string> FilesUnder(const fs::path& dir) {
  std::set<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), dir).generic_string());
  }
  return files;
}

bool KeyExists(const wchar_t* key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

bool RunValueExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  const bool exists = RegQueryValueExW(key, L"VelmoraVPN", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return exists;
}

// The Task Scheduler's root folder, for a task "VelmoraVPN" as the client leaves it (made from
// the parts every scheduler keeps: Wine cannot make the logon trigger).
class Scheduler {
 public:
  Scheduler() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskService),
                                reinterpret_cast<void**>(&service_)))) {
      return;
    }
    VARIANT empty;
    VariantInit(&empty);
    // A Wine session that just started may answer with a time-out at first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FAILED(service_->Connect(empty, empty, empty, empty))) {
      if (std::chrono::steady_clock::now() > until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    BSTR root = SysAllocString(L"\\");
    service_->GetFolder(root, &folder_);
    SysFreeString(root);
  }
  ~Scheduler() {
    if (folder_) folder_->Release();
    if (service_) service_->Release();
    CoUninitialize();
  }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  bool Ready() const { return folder_ != nullptr; }

  bool RegisterTask() {
    ITaskDefinition* definition = nullptr;
    if (FAILED(service_->NewTask(0, &definition))) return false;
    VARIANT empty, sddl;
    VariantInit(&empty);
    VariantInit(&sddl);
    sddl.vt = VT_BSTR;
    sddl.bstrVal = SysAllocString(L"");
    BSTR name = SysAllocString(L"VelmoraVPN");
    IRegisteredTask* task = nullptr;
    const HRESULT hr = folder_->RegisterTaskDefinition(name, definition, TASK_CREATE_OR_UPDATE, empty, empty,
                                                       TASK_LOGON_INTERACTIVE_TOKEN, sddl, &task);
    if (task) task->Release();
    SysFreeString(name);
    VariantClear(&sddl);
    definition->Release();
    return SUCCEEDED(hr);
  }
  // S_OK when the task is there, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when it is not; any
  // other answer means the scheduler could not tell.
  HRESULT LookUpTask() {
    BSTR name = SysAllocString(L"VelmoraVPN");
    IRegisteredTask* task = nullptr;
    const HRESULT hr = folder_->GetTask(name, &task);
    SysFreeString(name);
    if (task) task->Release();
    return hr;
  }

 private:
  ITaskService* service_ = nullptr;
  ITaskFolder* folder_ = nullptr;
};

TEST(PortableZip, HoldsTheClientItsToolPicturesAndAnEmptyCoreFolderAndStarts) {
  const fs::path dir = HostPath(VELMORA_UNZIPPED_DIR);
  const std::set<std::string> files = FilesUnder(dir);
  for (const char* file : {"VelmoraVPN.exe", "velmora-cli.exe", "assets/icon.ico", "assets/logo.png", "assets/welcome.gif",
                           "assets/donate_qr.png", "core/README.txt"}) {
    EXPECT_EQ(files.count(file), 1u) << file;
  }
  const std::set<std::string> core = FilesUnder(dir / "core");
  EXPECT_EQ(core, std::set<std::string>{"README.txt"});  // no core shipped, only where it goes
  const std::string note = test::ReadFileBytes(dir / "core" / "README.txt");
  EXPECT_NE(note.find("xray.exe"), std::string::npos);
  EXPECT_NE(note.find("%APPDATA%\\VelmoraVPN\\core\\"), std::string::npos);
  StartsAndCloses(dir / "VelmoraVPN.exe");
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    installer = HostPath(VELMORA_INSTALLER_PATH);
    ASSERT_TRUE(fs::exists(installer)) << installer.string();
    instdir = KnownFolder(FOLDERID_LocalAppData) / "Programs" / "VelmoraVPN";
    shortcut = KnownFolder(FOLDERID_Programs) / "Velmora VPN.lnk";
    data = KnownFolder(FOLDERID_RoamingAppData) / "VelmoraVPN";
    ASSERT_FALSE(instdir.empty());
    ASSERT_TRUE(scheduler.Ready()) << "the Task Scheduler service did not answer";
    ASSERT_EQ(FindWindowW(kClass, nullptr), nullptr) << "another client is running";
  }

  // Installs silently and checks what a user then has.
  void Install() {
    ASSERT_EQ(RunAndWait(installer, L"/S", 180000), 0);
    const std::set<std::string> files = FilesUnder(instdir);
    for (const char* file : {"VelmoraVPN.exe", "velmora-cli.exe", "Uninstall.exe", "assets/logo.png", "core/README.txt"}) {
      EXPECT_EQ(files.count(file), 1u) << file << " not installed in " << instdir.string();
    }
    EXPECT_TRUE(fs::exists(shortcut)) << shortcut.string();
    EXPECT_TRUE(KeyExists(kUninstallKey));
  }

  // Runs the uninstaller as a user would (it goes on from a copy of itself) and waits until the
  // program folder is gone.
  void Uninstall(const std::wstring& args) {
    ASSERT_EQ(RunAndWait(instdir / "Uninstall.exe", args, 120000), 0);
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(instdir); }, 120000)) << "left: " << testing::PrintToString(FilesUnder(instdir));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(shortcut); }, 10000));
  }

  // What the client leaves when it ran with autostart on: the task, a Run value an older version
  // wrote, and the user's data.
  void LeaveAutostartAndData() {
    ASSERT_TRUE(scheduler.RegisterTask());
    ASSERT_EQ(scheduler.LookUpTask(), S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    const wchar_t value[] = L"\"C:\\old\\VelmoraVPN.exe\"";
    RegSetValueExW(key, L"VelmoraVPN", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value));
    RegCloseKey(key);
    ASSERT_TRUE(fs::exists(data / "servers.json")) << "the installed client saved nothing";
  }

  Scheduler scheduler;
  fs::path installer, instdir, shortcut, data;
};

TEST_F(Installer, InstallsPerUserStartsAndUninstallsEverythingButTheUsersData) {
  Install();
  StartsAndCloses(instdir / "VelmoraVPN.exe");
  LeaveAutostartAndData();
  Uninstall(L"/S");
  EXPECT_EQ(scheduler.LookUpTask(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << "the autostart task is left";
  EXPECT_FALSE(RunValueExists());
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_TRUE(fs::exists(data / "servers.json")) << "the user's data went without being asked";
}

TEST_F(Installer, RemoveDataAlsoTakesTheUsersData) {
  Install();
  StartsAndCloses(instdir / "VelmoraVPN.exe");
  LeaveAutostartAndData();
  Uninstall(L"/S /REMOVEDATA");
  EXPECT_EQ(scheduler.LookUpTask(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(fs::exists(data)) << "asked to, the uninstaller kept " << data.string();
}

}  // namespace
}  // namespace velmora
