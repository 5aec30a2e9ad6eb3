// Headless tools wait for the user to stop them: SIGINT/SIGTERM/SIGHUP on Linux; Ctrl+C,
// Ctrl+Break, console close and, through a hidden window, the end of the session on Windows.
#pragma once
#include <memory>

namespace velmora::platform {

// Installs the handlers once; afterwards StopRequested() turns true when a stop arrives.
void InstallStopHandler();
bool StopRequested();

// The owner has finished what a stop asks of it (tunnel down, system proxy restored). A console
// close or a session end that is holding the process for that may let it end now.
void StopHandled();

// While it lives, the end of the user's session (logoff, shutdown) is a stop request too.
// Windows: a hidden top-level window on a thread of its own receives WM_QUERYENDSESSION and
// WM_ENDSESSION, which a console program that has loaded user32 gets instead of the console's
// logoff and shutdown events; WM_ENDSESSION returns only once StopHandled() was called (at most
// 10 s later), since the process ends as soon as it returns. Linux: the session's end arrives
// as SIGHUP or SIGTERM; nothing more is needed.
class SessionEndWatch {
 public:
  SessionEndWatch();
  ~SessionEndWatch();  // closes the window and joins its thread
  SessionEndWatch(const SessionEndWatch&) = delete;
  SessionEndWatch& operator=(const SessionEndWatch&) = delete;
  // Whether the session's end is being watched (false when the window could not be created).
  bool Active() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The window class of the Windows session-end window (tests find the window by it).
inline constexpr const wchar_t kSessionEndWindowClass[] = L"VelmoraSessionEnd";

}  // namespace velmora::platform
