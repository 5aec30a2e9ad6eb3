// Autostart on Windows: the Task Scheduler 2.0 task "VelmoraVPN" in the root folder (logon
// trigger, highest run level, interactive token), reached through COM initialised around each
// call; the per-user Run value of the same name is only ever deleted.
#include "platform/autostart.h"

#include <windows.h>
#include <oleauto.h>
#include <taskschd.h>

// The logon trigger's own interface, which MinGW's taskschd.h leaves out (its methods after
// ITrigger's are declared so that the layout is the system's; only ITrigger's are called).
// COM interfaces are released, never deleted: no virtual destructor, as in the system headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
MIDL_INTERFACE("72DADE38-FAE4-4b3e-BAF4-5D009AF02B1C")
ILogonTrigger : public ITrigger {
  virtual HRESULT STDMETHODCALLTYPE get_Delay(BSTR* delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Delay(BSTR delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UserId(BSTR* user) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) = 0;
};
#pragma GCC diagnostic pop
__CRT_UUID_DECL(ILogonTrigger, 0x72dade38, 0xfae4, 0x4b3e, 0xba, 0xf4, 0x5d, 0x00, 0x9a, 0xf0, 0x2b, 0x1c)

namespace velmora::platform {
namespace {

constexpr wchar_t kTaskName[] = L"VelmoraVPN";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// COM for a multithreaded apartment on this thread for the life of the object. A thread that
// already has COM in another mode (RPC_E_CHANGED_MODE) keeps it: no uninitialise then.
class ComScope {
 public:
  ComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    uninitialise_ = SUCCEEDED(hr);
    usable_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
  }
  ~ComScope() {
    if (uninitialise_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool usable() const { return usable_; }

 private:
  bool uninitialise_ = false;
  bool usable_ = false;
};

// Owns one interface pointer.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() { Reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// A BSTR made from a wide string, freed with the object.
class Bstr {
 public:
  explicit Bstr(const wchar_t* s) : b_(SysAllocString(s)) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

VARIANT Empty() {
  VARIANT v;
  VariantInit(&v);
  return v;
}

// The service connected for the local machine and the current user, and the root folder "\".
bool OpenRootFolder(Com<ITaskService>& service, Com<ITaskFolder>& folder) {
  if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskService),
                              service.OutVoid()))) {
    return false;
  }
  if (FAILED(service->Connect(Empty(), Empty(), Empty(), Empty()))) return false;
  return SUCCEEDED(service->GetFolder(Bstr(L"\\"), folder.Out()));
}

void DeleteRunValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, kTaskName);  // a missing value is fine
  RegCloseKey(key);
}

bool FillDefinition(ITaskDefinition* definition) {
  wchar_t exe[520] = {};
  const DWORD length = GetModuleFileNameW(nullptr, exe, 520);
  if (length == 0 || length >= 520) return false;

  Com<IRegistrationInfo> info;
  if (FAILED(definition->get_RegistrationInfo(info.Out())) || FAILED(info->put_Author(Bstr(L"VelmoraVPN"))) ||
      FAILED(info->put_Description(Bstr(L"VelmoraVPN autostart (elevated)")))) {
    return false;
  }

  Com<ITaskSettings> settings;
  if (FAILED(definition->get_Settings(settings.Out())) || FAILED(settings->put_StartWhenAvailable(VARIANT_TRUE)) ||
      FAILED(settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE)) ||
      FAILED(settings->put_StopIfGoingOnBatteries(VARIANT_FALSE)) ||
      FAILED(settings->put_ExecutionTimeLimit(Bstr(L"PT0S"))) || FAILED(settings->put_AllowDemandStart(VARIANT_TRUE)) ||
      FAILED(settings->put_MultipleInstances(TASK_INSTANCES_IGNORE_NEW))) {
    return false;
  }

  Com<IPrincipal> principal;
  if (FAILED(definition->get_Principal(principal.Out())) || FAILED(principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST)) ||
      FAILED(principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN))) {
    return false;
  }

  Com<ITriggerCollection> triggers;
  Com<ITrigger> trigger;
  Com<ILogonTrigger> logon;
  if (FAILED(definition->get_Triggers(triggers.Out())) || FAILED(triggers->Create(TASK_TRIGGER_LOGON, trigger.Out())) ||
      FAILED(trigger->QueryInterface(__uuidof(ILogonTrigger), logon.OutVoid())) ||
      FAILED(logon->put_Id(Bstr(L"LogonTrigger")))) {
    return false;
  }

  Com<IActionCollection> actions;
  Com<IAction> action;
  Com<IExecAction> exec;
  return SUCCEEDED(definition->get_Actions(actions.Out())) && SUCCEEDED(actions->Create(TASK_ACTION_EXEC, action.Out())) &&
         SUCCEEDED(action->QueryInterface(__uuidof(IExecAction), exec.OutVoid())) &&
         SUCCEEDED(exec->put_Path(Bstr(exe))) && SUCCEEDED(exec->put_Arguments(Bstr(L"--autostart")));
}

// A refusal of the scheduler: for want of rights, or for another reason.
AutostartChange AutostartChangeFrom(HRESULT hr) {
  return hr == E_ACCESSDENIED ? AutostartChange::kNeedsAdmin : AutostartChange::kFailed;
}

}  // namespace

std::filesystem::path AutostartEntryPath() { return {}; }

AutostartKind ThisSystemsAutostart() { return AutostartKind::kWindowsTask; }

bool IsAutostartEnabled() {
  ComScope com;
  if (!com.usable()) return false;
  Com<ITaskService> service;
  Com<ITaskFolder> folder;
  if (!OpenRootFolder(service, folder)) return false;
  Com<IRegisteredTask> task;
  if (FAILED(folder->GetTask(Bstr(kTaskName), task.Out())) || !task) return false;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  return SUCCEEDED(task->get_Enabled(&enabled)) && enabled != VARIANT_FALSE;
}

AutostartChange SetAutostart(bool enable) {
  DeleteRunValue();
  ComScope com;
  if (!com.usable()) return AutostartChange::kFailed;
  Com<ITaskService> service;
  Com<ITaskFolder> folder;
  if (!OpenRootFolder(service, folder)) return AutostartChange::kFailed;
  const HRESULT deleted = folder->DeleteTask(Bstr(kTaskName), 0);
  // A missing task is fine; one that stays (registered by an elevated copy, so a normal process
  // may not delete it) is not: off would be reported while the task still starts the client.
  if (FAILED(deleted) && deleted != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) &&
      deleted != HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
    return AutostartChangeFrom(deleted);
  }
  if (!enable) return AutostartChange::kDone;

  Com<ITaskDefinition> definition;
  if (FAILED(service->NewTask(0, definition.Out())) || !FillDefinition(definition.get())) return AutostartChange::kFailed;

  VARIANT sddl;
  VariantInit(&sddl);
  sddl.vt = VT_BSTR;
  sddl.bstrVal = SysAllocString(L"");
  Com<IRegisteredTask> registered;
  const HRESULT hr = folder->RegisterTaskDefinition(Bstr(kTaskName), definition.get(), TASK_CREATE_OR_UPDATE, Empty(),
                                                    Empty(), TASK_LOGON_INTERACTIVE_TOKEN, sddl, registered.Out());
  VariantClear(&sddl);
  return SUCCEEDED(hr) ? AutostartChange::kDone : AutostartChangeFrom(hr);
}

}  // namespace velmora::platform
