// Child processes on Windows: CreateProcessW, hidden and suspended, with one inheritable pipe for
// stdout+stderr, assigned to a kill-on-close job object before its first instruction runs.
#include "platform/child_process.h"

#include <windows.h>

#include <mutex>

namespace velmora::platform {

struct ChildProcess::State {
  HANDLE job = nullptr;
  HANDLE process = nullptr;
  HANDLE pipe = nullptr;
  DWORD pid = 0;
};

namespace {

void CloseH(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

// CreateProcessW with inheritance on hands the child every inheritable handle of this process;
// spawning one child at a time keeps another child's pipe write end out of it, so each pipe
// reaches end of stream when its own child ends.
std::mutex& SpawnMutex() {
  static std::mutex m;
  return m;
}

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

HANDLE MakeKillOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info));
  return job;
}

}  // namespace

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}
ChildProcess::~ChildProcess() { Close(); }

bool ChildProcess::Started() const { return state_->process != nullptr; }
long ChildProcess::ProcessId() const { return static_cast<long>(state_->pid); }

bool ChildProcess::Spawn(const ChildSpec& spec, std::string& error) {
  Close();
  std::wstring command = spec.command_line;
  if (command.empty()) {
    command = Quoted(spec.executable.wstring());
    for (const std::string& a : spec.arguments) command += L" " + Widen(a);
  }
  HANDLE job = spec.tie_to_owner ? MakeKillOnCloseJob() : nullptr;  // without a job on failure

  std::lock_guard<std::mutex> lock(SpawnMutex());
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  sa.lpSecurityDescriptor = nullptr;
  sa.bInheritHandle = TRUE;
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
    error = "CreatePipe: " + std::to_string(GetLastError());
    CloseH(job);
    return false;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring writable = command;
  writable.push_back(L'\0');
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (spec.high_priority ? HIGH_PRIORITY_CLASS : 0);
  const std::wstring dir = spec.working_directory.wstring();
  BOOL ok = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, flags, nullptr,
                           dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  DWORD err = ok ? 0 : GetLastError();
  CloseHandle(write_end);
  if (!ok) {
    error = "Не удалось запустить xray.exe (код " + std::to_string(err) + ")";
    CloseHandle(read_end);
    CloseH(job);
    return false;
  }
  if (job) AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  State& s = *state_;
  s.job = job;
  s.process = pi.hProcess;
  s.pipe = read_end;
  s.pid = pi.dwProcessId;
  return true;
}

long ChildProcess::Read(char* buffer, size_t size) {
  if (!state_->pipe) return -1;
  DWORD got = 0;
  if (!ReadFile(state_->pipe, buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return static_cast<long>(got);
}

bool ChildProcess::IsRunning() {
  return state_->process && WaitForSingleObject(state_->process, 0) == WAIT_TIMEOUT;
}

bool ChildProcess::WaitExit(int timeout_ms) {
  if (!state_->process) return true;
  return WaitForSingleObject(state_->process, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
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
}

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
