// Console control events and the session-end window set one flag; console close and session
// end then hold the process until the owner has cleaned up, or a few seconds have passed.
#include "platform/stop_signal.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::platform {
namespace {

std::atomic<bool> g_stop{false};
std::mutex g_handled_mutex;
std::condition_variable g_handled_cv;
bool g_handled = false;

// Requests the stop and waits until the owner has handled it, for at most timeout_ms.
void StopAndWaitUntilHandled(int timeout_ms) {
  g_stop.store(true);
  std::unique_lock<std::mutex> lock(g_handled_mutex);
  g_handled_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_handled; });
}

BOOL WINAPI OnControl(DWORD type) {
  // Returning from a close event ends the process at once: give the main thread time to
  // disconnect and restore the proxy first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    StopAndWaitUntilHandled(4000);
  } else {
    g_stop.store(true);
  }
  return TRUE;
}

LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // The session may end; start cleaning up at once, before the end itself is announced.
      g_stop.store(true);
      return TRUE;
    case WM_ENDSESSION:
      // The process ends when this returns: the tunnel goes down and the proxy comes back first.
      if (wparam) StopAndWaitUntilHandled(10000);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void InstallStopHandler() { SetConsoleCtrlHandler(OnControl, TRUE); }

bool StopRequested() { return g_stop.load(); }

void StopHandled() {
  {
    std::lock_guard<std::mutex> lock(g_handled_mutex);
    g_handled = true;
  }
  g_handled_cv.notify_all();
}

struct SessionEndWatch::State {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable ready_cv;
  bool ready = false;
  HWND window = nullptr;
};

SessionEndWatch::SessionEndWatch() : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->thread = std::thread([s] {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = SessionWindowProc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kSessionEndWindowClass;
    RegisterClassW(&window_class);  // fails harmlessly when registered already
    // A top-level window that is never shown: message-only windows get no session broadcasts.
    HWND window = CreateWindowExW(0, kSessionEndWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, nullptr);
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->window = window;
      s->ready = true;
    }
    s->ready_cv.notify_all();
    if (!window) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  });
  std::unique_lock<std::mutex> lock(s->mutex);
  s->ready_cv.wait(lock, [s] { return s->ready; });
}

SessionEndWatch::~SessionEndWatch() {
  if (state_->window) PostMessageW(state_->window, WM_CLOSE, 0, 0);
  if (state_->thread.joinable()) state_->thread.join();
}

bool SessionEndWatch::Active() const { return state_->window != nullptr; }

}  // namespace velmora::platform
