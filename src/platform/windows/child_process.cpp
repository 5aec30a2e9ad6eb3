// Child processes on Windows: CreateProcessW, hidden and suspended, inheriting exactly one pipe
// for stdout+stderr and a standard input, assigned to a kill-on-close job object before its
// first instruction runs.
#include "platform/child_process.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <atomic>
#include <vector>

namespace velmora::platform {

struct ChildProcess::State {
  HANDLE job = nullptr;
  HANDLE process = nullptr;
  HANDLE pipe = nullptr;
  DWORD pid = 0;
  ChildFailure tie_problem;
  std::atomic<bool> cancelled{false};
};

namespace {

void CloseH(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

std::atomic<bool> g_fail_ties{false};

ChildFailure StepFailure(const char* step, DWORD code) { return ChildFailure::Step(step, static_cast<long>(code)); }

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// An anonymous job that kills what it holds when its last handle closes; null with the failed
// step in `problem` when either call fails (a job without the limit would not kill anything).
HANDLE MakeKillOnCloseJob(ChildFailure& problem) {
  if (g_fail_ties.load()) {
    problem = StepFailure("CreateJobObject", ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) {
    problem = StepFailure("CreateJobObject", GetLastError());
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info))) {
    problem = StepFailure("SetInformationJobObject", GetLastError());
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The child's standard input, inheritable: a copy of ours when we have one, else the NUL
// device (a process without a console has none, and a child would get an invalid handle).
HANDLE InheritableStandardInput() {
  HANDLE ours = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE copy = nullptr;
  if (ours != nullptr && ours != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return copy;
  }
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  sa.bInheritHandle = TRUE;
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  return nul == INVALID_HANDLE_VALUE ? nullptr : nul;
}

// The attribute list that limits inheritance to the given handles.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialized_ = true;
    ok_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  ~HandleList() {
    if (initialized_) DeleteProcThreadAttributeList(List());
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  bool Ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data()); }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buffer_;
  bool initialized_ = false;
  bool ok_ = false;
};

}  // namespace

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}
ChildProcess::~ChildProcess() { Close(); }

bool ChildProcess::Started() const { return state_->process != nullptr; }
const ChildFailure& ChildProcess::TieProblem() const { return state_->tie_problem; }
long ChildProcess::ProcessId() const { return static_cast<long>(state_->pid); }

bool ChildProcess::Spawn(const ChildSpec& spec, ChildFailure& error) {
  Close();
  std::wstring command = spec.command_line;
  if (command.empty()) {
    command = Quoted(spec.executable.wstring());
    for (const std::string& a : spec.arguments) command += L" " + Widen(a);
  }
  ChildFailure tie_problem;
  HANDLE job = spec.tie_to_owner ? MakeKillOnCloseJob(tie_problem) : nullptr;  // without a job on failure

  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  sa.lpSecurityDescriptor = nullptr;
  sa.bInheritHandle = TRUE;
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
    error = StepFailure("CreatePipe", GetLastError());
    CloseH(job);
    return false;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = InheritableStandardInput();

  // Inheritance is on, but only for the handles listed: whatever else another thread holds open
  // as inheritable at this moment (a socket, another child's pipe) stays out of the child, so
  // every pipe reaches end of stream when its own child ends.
  std::vector<HANDLE> inherited{write_end};
  if (input) inherited.push_back(input);
  HandleList handle_list(inherited);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdOutput = write_end;
  si.StartupInfo.hStdError = write_end;
  si.StartupInfo.hStdInput = input;
  si.lpAttributeList = handle_list.Ok() ? handle_list.List() : nullptr;
  PROCESS_INFORMATION pi{};
  std::wstring writable = command;
  writable.push_back(L'\0');
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (spec.high_priority ? HIGH_PRIORITY_CLASS : 0);
  if (handle_list.Ok()) flags |= EXTENDED_STARTUPINFO_PRESENT;
  const std::wstring dir = spec.working_directory.wstring();
  BOOL ok = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, flags, nullptr,
                           dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  DWORD err = ok ? 0 : GetLastError();
  CloseHandle(write_end);
  CloseH(input);
  if (!ok) {
    error = ChildFailure::Start(static_cast<long>(err));
    CloseHandle(read_end);
    CloseH(job);
    return false;
  }
  if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
    tie_problem = StepFailure("AssignProcessToJobObject", GetLastError());
    CloseH(job);
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  State& s = *state_;
  s.job = job;
  s.process = pi.hProcess;
  s.pipe = read_end;
  s.pid = pi.dwProcessId;
  s.tie_problem = std::move(tie_problem);
  return true;
}

long ChildProcess::Read(char* buffer, size_t size) {
  if (!state_->pipe) return -1;
  if (state_->cancelled.load()) return 0;
  DWORD got = 0;
  if (!ReadFile(state_->pipe, buffer, static_cast<DWORD>(size), &got, nullptr)) {
    return state_->cancelled.load() ? 0 : -1;
  }
  return static_cast<long>(got);
}

void ChildProcess::CancelRead() {
  // The job kills everything the child started, so this is rarely needed here; a read already
  // blocked in ReadFile is cancelled as well.
  state_->cancelled.store(true);
  if (state_->pipe) CancelIoEx(state_->pipe, nullptr);
}

namespace {

// A tied child that has exited by itself takes what it started with it, as on Linux: the job is
// emptied at once rather than when it closes.
void EndLeftovers(HANDLE job) {
  if (job) TerminateJobObject(job, 1);
}

}  // namespace

bool ChildProcess::IsRunning() {
  if (!state_->process) return false;
  if (WaitForSingleObject(state_->process, 0) == WAIT_TIMEOUT) return true;
  EndLeftovers(state_->job);
  return false;
}

bool ChildProcess::WaitExit(int timeout_ms) {
  if (!state_->process) return true;
  if (WaitForSingleObject(state_->process, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) return false;
  EndLeftovers(state_->job);
  return true;
}

void ChildProcess::Terminate(unsigned exit_code) {
  if (state_->process) TerminateProcess(state_->process, exit_code);
}

void ChildProcess::Stop(int grace_ms) {
  if (!state_->process) return;
  TerminateProcess(state_->process, 0);
  WaitForSingleObject(state_->process, static_cast<DWORD>(grace_ms));
}

void ChildProcess::ReleaseTie() { CloseH(state_->job); }

int ChildProcess::ExitCode() {
  DWORD code = 1;
  if (!state_->process || !GetExitCodeProcess(state_->process, &code)) return 1;
  return static_cast<int>(code);
}

void ChildProcess::Close() {
  ReleaseTie();
  CloseH(state_->pipe);
  CloseH(state_->process);
  state_->pid = 0;
  state_->tie_problem = {};
  state_->cancelled.store(false);
}

void FailTiesForTesting(bool fail) { g_fail_ties.store(fail); }

void SetChildGuardDirectory(const std::filesystem::path&) {}  // the job object needs no program

std::string ExecutableSuffix() { return ".exe"; }

long CurrentProcessId() { return static_cast<long>(GetCurrentProcessId()); }

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

}  // namespace velmora::platform
