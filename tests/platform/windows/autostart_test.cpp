// Autostart and the relaunch on Windows, read back through the Task Scheduler's own interfaces
// (under Wine, the build's private prefix): the task "VelmoraVPN" with its trigger, principal,
// action and settings; one task after turning it on twice; off removes task and Run value; a
// task the user disabled reads as off; COM left as the calling thread had it; "runas" with
// "--relaunch" starts the running program again.
// Wine 8 cannot make the task itself: ITriggerCollection::Create (every trigger type) and
// IPrincipal::put_RunLevel / put_LogonType answer E_NOTIMPL, and it neither keeps an exec
// action's path nor counts triggers, actions or registered tasks on reading back (the
// collections' get_Count and get_Item answer E_NOTIMPL; tasks are then counted by name). There the full read-back is
// skipped with that reason, and what Wine has is tested: turning on fails cleanly (false, Run
// value and old task gone), and off, the Enabled flag and the COM rule work on a task the test
// registers from the parts Wine keeps.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>
#include <taskschd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/autostart.h"
#include "platform/tun_rights.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

// The copy RelaunchAsAdmin starts is this test program with "--relaunch": it only leaves a mark
// (its command line) in the file the starting test names, then ends before any test runs.
const bool kIsRelaunchedCopy = [] {
  if (std::wcsstr(GetCommandLineW(), L"--relaunch") == nullptr) return false;
  wchar_t marker[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"VELMORA_RELAUNCH_MARKER", marker, MAX_PATH) > 0) {
    HANDLE f = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      const std::wstring line = GetCommandLineW();
      DWORD written = 0;
      WriteFile(f, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
      CloseHandle(f);
    }
  }
  ExitProcess(0);
}();

template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** Out() {
    if (p_) p_->Release();
    p_ = nullptr;
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

std::wstring Take(BSTR b) {
  std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  SysFreeString(b);
  return s;
}

std::wstring ThisProgram() {
  wchar_t exe[520] = {};
  GetModuleFileNameW(nullptr, exe, 520);
  return exe;
}

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

void SetRunValue() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
  const wchar_t value[] = L"\"C:\\old\\VelmoraVPN.exe\"";
  RegSetValueExW(key, L"VelmoraVPN", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value));
  RegCloseKey(key);
}

bool RunValueExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  const bool exists = RegQueryValueExW(key, L"VelmoraVPN", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return exists;
}

// The Task Scheduler as a test reads it, on a thread with its own COM.
class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskService),
                                           service_.OutVoid())));
    VARIANT empty;
    VariantInit(&empty);
    // The scheduler's service may still be coming up (a Wine session that just started answers
    // its first start requests with a time-out): give it up to a minute.
    HRESULT connected = E_FAIL;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FAILED(connected = service_->Connect(empty, empty, empty, empty)) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(SUCCEEDED(connected)) << "the Task Scheduler service did not answer within a minute";
    BSTR root = SysAllocString(L"\\");
    const HRESULT hr = service_->GetFolder(root, folder_.Out());
    SysFreeString(root);
    ASSERT_TRUE(SUCCEEDED(hr));
    platform::SetAutostart(false);
  }
  void TearDown() override {
    platform::SetAutostart(false);
    folder_.Out();
    service_.Out();
    CoUninitialize();
  }

  // The number of registered tasks named "VelmoraVPN" in the root folder, by enumerating them;
  // where the collection cannot be read (Wine), by looking the name up.
  int TasksNamedVelmora() {
    Com<IRegisteredTaskCollection> tasks;
    LONG count = 0;
    if (FAILED(folder_->GetTasks(TASK_ENUM_HIDDEN, tasks.Out())) || FAILED(tasks->get_Count(&count))) {
      Com<IRegisteredTask> task;
      return GetTask(task) ? 1 : 0;
    }
    int named = 0;
    for (LONG i = 1; i <= count; ++i) {
      VARIANT index;
      VariantInit(&index);
      index.vt = VT_I4;
      index.lVal = i;
      Com<IRegisteredTask> task;
      BSTR name = nullptr;
      if (SUCCEEDED(tasks->get_Item(index, task.Out())) && SUCCEEDED(task->get_Name(&name))) {
        named += Take(name) == L"VelmoraVPN" ? 1 : 0;
      }
    }
    return named;
  }

  // Registers "VelmoraVPN" from the parts every scheduler keeps (settings with the Enabled flag,
  // an exec action): what a task the user disabled in the Task Scheduler looks like.
  bool RegisterPlainTask(bool enabled) {
    Com<ITaskDefinition> definition;
    Com<ITaskSettings> settings;
    Com<IActionCollection> actions;
    Com<IAction> action;
    Com<IExecAction> exec;
    if (FAILED(service_->NewTask(0, definition.Out())) || FAILED(definition->get_Settings(settings.Out())) ||
        FAILED(settings->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE)) ||
        FAILED(definition->get_Actions(actions.Out())) || FAILED(actions->Create(TASK_ACTION_EXEC, action.Out())) ||
        FAILED(action->QueryInterface(__uuidof(IExecAction), exec.OutVoid()))) {
      return false;
    }
    BSTR path = SysAllocString(ThisProgram().c_str());
    exec->put_Path(path);
    SysFreeString(path);
    VARIANT empty, sddl;
    VariantInit(&empty);
    VariantInit(&sddl);
    sddl.vt = VT_BSTR;
    sddl.bstrVal = SysAllocString(L"");
    BSTR name = SysAllocString(L"VelmoraVPN");
    Com<IRegisteredTask> registered;
    const HRESULT hr = folder_->RegisterTaskDefinition(name, definition.get(), TASK_CREATE_OR_UPDATE, empty, empty,
                                                       TASK_LOGON_INTERACTIVE_TOKEN, sddl, registered.Out());
    SysFreeString(name);
    VariantClear(&sddl);
    return SUCCEEDED(hr);
  }

  // What this scheduler cannot do of what the task needs, asked directly; empty when nothing.
  std::string MissingParts() {
    std::string missing;
    Com<ITaskDefinition> definition;
    if (FAILED(service_->NewTask(0, definition.Out()))) return "NewTask";
    Com<ITriggerCollection> triggers;
    Com<ITrigger> trigger;
    if (SUCCEEDED(definition->get_Triggers(triggers.Out())) &&
        triggers->Create(TASK_TRIGGER_LOGON, trigger.Out()) == E_NOTIMPL) {
      missing += "ITriggerCollection::Create(TASK_TRIGGER_LOGON) ";
    }
    Com<IPrincipal> principal;
    if (SUCCEEDED(definition->get_Principal(principal.Out()))) {
      if (principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST) == E_NOTIMPL) missing += "IPrincipal::put_RunLevel ";
      if (principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN) == E_NOTIMPL) missing += "IPrincipal::put_LogonType ";
    }
    return missing;
  }

  bool GetTask(Com<IRegisteredTask>& task) {
    BSTR name = SysAllocString(L"VelmoraVPN");
    const HRESULT hr = folder_->GetTask(name, task.Out());
    SysFreeString(name);
    return SUCCEEDED(hr) && task.get() != nullptr;
  }

  Com<ITaskService> service_;
  Com<ITaskFolder> folder_;
};

TEST_F(Scheduler, OnCreatesTheOneElevatedLogonTaskAndRemovesTheRunValue) {
  const std::string missing = MissingParts();
  if (!missing.empty()) GTEST_SKIP() << "this Task Scheduler cannot make the task: E_NOTIMPL from " << missing;
  SetRunValue();
  ASSERT_TRUE(RunValueExists());
  ASSERT_EQ(platform::SetAutostart(true), platform::AutostartChange::kDone);
  EXPECT_FALSE(RunValueExists());
  ASSERT_EQ(platform::SetAutostart(true), platform::AutostartChange::kDone);  // on twice: replaced, still one
  EXPECT_EQ(TasksNamedVelmora(), 1);
  EXPECT_TRUE(platform::IsAutostartEnabled());

  Com<IRegisteredTask> task;
  ASSERT_TRUE(GetTask(task));
  VARIANT_BOOL enabled = VARIANT_FALSE;
  ASSERT_TRUE(SUCCEEDED(task->get_Enabled(&enabled)));
  EXPECT_NE(enabled, VARIANT_FALSE);
  Com<ITaskDefinition> definition;
  ASSERT_TRUE(SUCCEEDED(task->get_Definition(definition.Out())));

  Com<IRegistrationInfo> info;
  ASSERT_TRUE(SUCCEEDED(definition->get_RegistrationInfo(info.Out())));
  BSTR text = nullptr;
  ASSERT_TRUE(SUCCEEDED(info->get_Author(&text)));
  EXPECT_EQ(Take(text), L"VelmoraVPN");
  ASSERT_TRUE(SUCCEEDED(info->get_Description(&text)));
  EXPECT_EQ(Take(text), L"VelmoraVPN autostart (elevated)");

  Com<ITriggerCollection> triggers;
  ASSERT_TRUE(SUCCEEDED(definition->get_Triggers(triggers.Out())));
  LONG count = 0;
  ASSERT_TRUE(SUCCEEDED(triggers->get_Count(&count)));
  ASSERT_EQ(count, 1);
  Com<ITrigger> trigger;
  ASSERT_TRUE(SUCCEEDED(triggers->get_Item(1, trigger.Out())));
  TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_EVENT;
  ASSERT_TRUE(SUCCEEDED(trigger->get_Type(&type)));
  EXPECT_EQ(type, TASK_TRIGGER_LOGON);
  ASSERT_TRUE(SUCCEEDED(trigger->get_Id(&text)));
  EXPECT_EQ(Take(text), L"LogonTrigger");

  Com<IActionCollection> actions;
  ASSERT_TRUE(SUCCEEDED(definition->get_Actions(actions.Out())));
  ASSERT_TRUE(SUCCEEDED(actions->get_Count(&count)));
  ASSERT_EQ(count, 1);
  Com<IAction> action;
  ASSERT_TRUE(SUCCEEDED(actions->get_Item(1, action.Out())));
  Com<IExecAction> exec;
  ASSERT_TRUE(SUCCEEDED(action->QueryInterface(__uuidof(IExecAction), exec.OutVoid())));
  ASSERT_TRUE(SUCCEEDED(exec->get_Path(&text)));
  EXPECT_EQ(Take(text), ThisProgram());
  ASSERT_TRUE(SUCCEEDED(exec->get_Arguments(&text)));
  EXPECT_EQ(Take(text), L"--autostart");

  Com<IPrincipal> principal;
  ASSERT_TRUE(SUCCEEDED(definition->get_Principal(principal.Out())));
  TASK_RUNLEVEL_TYPE level = TASK_RUNLEVEL_LUA;
  ASSERT_TRUE(SUCCEEDED(principal->get_RunLevel(&level)));
  EXPECT_EQ(level, TASK_RUNLEVEL_HIGHEST);
  TASK_LOGON_TYPE logon = TASK_LOGON_NONE;
  ASSERT_TRUE(SUCCEEDED(principal->get_LogonType(&logon)));
  EXPECT_EQ(logon, TASK_LOGON_INTERACTIVE_TOKEN);

  Com<ITaskSettings> settings;
  ASSERT_TRUE(SUCCEEDED(definition->get_Settings(settings.Out())));
  VARIANT_BOOL flag = VARIANT_FALSE;
  ASSERT_TRUE(SUCCEEDED(settings->get_StartWhenAvailable(&flag)));
  EXPECT_NE(flag, VARIANT_FALSE) << "start when available";
  ASSERT_TRUE(SUCCEEDED(settings->get_DisallowStartIfOnBatteries(&flag)));
  EXPECT_EQ(flag, VARIANT_FALSE) << "do not start on batteries";
  ASSERT_TRUE(SUCCEEDED(settings->get_StopIfGoingOnBatteries(&flag)));
  EXPECT_EQ(flag, VARIANT_FALSE) << "stop when going on batteries";
  ASSERT_TRUE(SUCCEEDED(settings->get_AllowDemandStart(&flag)));
  EXPECT_NE(flag, VARIANT_FALSE) << "allow demand start";
  ASSERT_TRUE(SUCCEEDED(settings->get_ExecutionTimeLimit(&text)));
  EXPECT_EQ(Take(text), L"PT0S");
  TASK_INSTANCES_POLICY policy = TASK_INSTANCES_PARALLEL;
  ASSERT_TRUE(SUCCEEDED(settings->get_MultipleInstances(&policy)));
  EXPECT_EQ(policy, TASK_INSTANCES_IGNORE_NEW);
}

// Where the scheduler lacks a part of the task, turning on reports the failure (the switch flips
// back) and leaves neither the old task nor the Run value behind.
TEST_F(Scheduler, OnFailsCleanlyWhereTheSchedulerLacksAPartOfTheTask) {
  const std::string missing = MissingParts();
  if (missing.empty()) GTEST_SKIP() << "this Task Scheduler has every part; the read-back test covers it";
  ASSERT_TRUE(RegisterPlainTask(true));
  SetRunValue();
  EXPECT_EQ(platform::SetAutostart(true), platform::AutostartChange::kFailed);
  EXPECT_FALSE(RunValueExists());
  EXPECT_EQ(TasksNamedVelmora(), 0);
  EXPECT_FALSE(platform::IsAutostartEnabled());
}

TEST_F(Scheduler, OffRemovesTheTaskAndTheRunValue) {
  ASSERT_TRUE(RegisterPlainTask(true));
  ASSERT_EQ(TasksNamedVelmora(), 1);
  SetRunValue();
  ASSERT_EQ(platform::SetAutostart(false), platform::AutostartChange::kDone);
  EXPECT_EQ(TasksNamedVelmora(), 0);
  EXPECT_FALSE(RunValueExists());
  EXPECT_FALSE(platform::IsAutostartEnabled());
  EXPECT_EQ(platform::SetAutostart(false), platform::AutostartChange::kDone);  // nothing left to remove is still a success
}

// A task the scheduler will not delete (registered by an elevated copy; here its file is made
// read-only, which Wine's scheduler answers with the same access denied) is never reported as
// off: the answer names the missing rights, and the task is still there and on.
TEST_F(Scheduler, OffTheSchedulerRefusesForWantOfRightsSaysSoAndTheTaskStays) {
  ASSERT_TRUE(RegisterPlainTask(true));
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring file = std::wstring(system) + L"\\Tasks\\VelmoraVPN";
  if (!SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY)) {
    GTEST_SKIP() << "the task's file cannot be made read-only here (error " << GetLastError() << ")";
  }
  struct Writable {
    const std::wstring& file;
    ~Writable() { SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL); }
  } writable{file};
  EXPECT_EQ(platform::SetAutostart(false), platform::AutostartChange::kNeedsAdmin);
  EXPECT_EQ(TasksNamedVelmora(), 1);
  EXPECT_TRUE(platform::IsAutostartEnabled());
  EXPECT_EQ(platform::SetAutostart(true), platform::AutostartChange::kNeedsAdmin);
}

TEST_F(Scheduler, OnlyAnEnabledTaskReadsAsOn) {
  EXPECT_FALSE(platform::IsAutostartEnabled());  // no task
  ASSERT_TRUE(RegisterPlainTask(false));  // disabled by the user in the Task Scheduler
  EXPECT_EQ(TasksNamedVelmora(), 1);
  EXPECT_FALSE(platform::IsAutostartEnabled());
  ASSERT_TRUE(RegisterPlainTask(true));
  EXPECT_TRUE(platform::IsAutostartEnabled());
}

// COM as the thread had it: a thread in a single-threaded apartment keeps it (RPC_E_CHANGED_MODE
// means "use it, do not uninitialise"); a thread without COM is left without it.
TEST_F(Scheduler, TheCallingThreadsComIsLeftAsItWas) {
  ASSERT_TRUE(RegisterPlainTask(true));
  bool sta_read = false;
  HRESULT sta_after = E_FAIL, none_after = E_FAIL;
  std::thread sta([&] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
    sta_read = platform::IsAutostartEnabled();
    sta_after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // S_FALSE: still initialised
    CoUninitialize();
    CoUninitialize();
  });
  sta.join();
  EXPECT_TRUE(sta_read);
  EXPECT_EQ(sta_after, S_FALSE);
  std::thread none([&] {
    platform::IsAutostartEnabled();
    none_after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // S_OK: nothing was left behind
    if (SUCCEEDED(none_after)) CoUninitialize();
  });
  none.join();
  EXPECT_EQ(none_after, S_OK);
}

TEST(Relaunch, StartsThisProgramAgainWithRelaunch) {
  EXPECT_EQ(platform::HowTunRightsAreObtained(), platform::TunRightsWay::RelaunchElevated);
  test::TempDir dir;
  const std::filesystem::path marker = dir / "relaunched.txt";
  ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_RELAUNCH_MARKER", marker.wstring().c_str()));
  ASSERT_TRUE(platform::RelaunchAsAdmin());
  std::string seen;
  for (int i = 0; i < 600 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code ec;
    if (std::filesystem::exists(marker, ec)) seen = test::ReadFileBytes(marker);
  }
  SetEnvironmentVariableW(L"VELMORA_RELAUNCH_MARKER", nullptr);
  ASSERT_FALSE(seen.empty()) << "the relaunched copy never ran";
  const std::wstring line(reinterpret_cast<const wchar_t*>(seen.data()), seen.size() / sizeof(wchar_t));
  EXPECT_NE(line.find(L"--relaunch"), std::wstring::npos);
}

}  // namespace
}  // namespace velmora
