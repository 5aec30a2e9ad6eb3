// The client's one window: the per-user single-instance guard, the window with its graphics
// device and the interface library's platform and renderer back ends, and the frame pacing.
// Windows: named mutex, Win32 window, Direct3D 11. Linux: flock + local socket, GLFW, OpenGL 3.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/input_event.h"
#include "platform/notification_area.h"
#include "platform/texture_device.h"

namespace velmora::platform {

inline constexpr const char kWindowTitle[] = "Velmora VPN";
inline constexpr int kLogicalWidth = 460;
inline constexpr int kLogicalHeight = 800;

// An error for the user, returning once the user closed it: a message box with the error icon on
// Windows; on Linux one line on standard error ("velmora: caption: text") and, where a display
// exists, a message box of the desktop's helper (zenity, else xmessage).
void ShowErrorMessage(const char* caption, const char* text);
// The graphics interface the window draws with ("Direct3D 11", "OpenGL 3"): the user is told
// when it cannot be set up, in the words of the catalogue (ui/client.h, GraphicsFailureText).
const char* GraphicsApiName();

// Held for the life of the process by the copy that runs; released when destroyed.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // True once for every later start that asked this copy to come forward (Linux: through the
  // local socket; on Windows the later start restores the window itself, so always false).
  virtual bool TakeRaiseRequest() = 0;
};

// Takes the guard. When another copy holds it: with relaunch, tries again every 250 ms up to
// 40 times; when it is still held, asks the other copy's window to come forward and returns
// null with other_running set. Null without other_running: the guard could not be created at
// all (the caller leaves quietly, as the other copy may hold it).
std::unique_ptr<InstanceGuard> AcquireSingleInstance(bool relaunch, const std::filesystem::path& data_dir,
                                                     bool& other_running);

struct WindowSpec {
  std::filesystem::path icon_path;      // assets/icon.ico (Windows) or assets/icon.png (Linux)
  std::function<void()> on_session_end;  // the desktop session ends: shut down now, once
};

class Window {
 public:
  virtual ~Window() = default;

  // Interface scale after the window was fitted to the work area.
  virtual float DpiScale() const = 0;
  // HWND on Windows, GLFWwindow* on Linux.
  virtual void* NativeHandle() const = 0;
  virtual TextureDevice& Textures() = 0;
  virtual Desktop& DesktopServices() = 0;

  // The interface library's context exists: start its platform and renderer back ends.
  virtual bool InitInterfaceBackends() = 0;
  virtual void ShutdownInterfaceBackends() = 0;

  // Dispatches waiting window events; false once the process is to end: the window was destroyed
  // (Windows: a WM_CLOSE sent by another program, as installers and taskkill send it) or a stop
  // signal came (Linux: SIGTERM, SIGINT, SIGHUP). The user's own close is a close request.
  virtual bool PumpEvents() = 0;
  // True once for every time the user closed the window (its close button, Alt+F4, the window
  // list's close); the window stays as it is and the caller decides what closing means.
  virtual bool TakeCloseRequest() = 0;
  // A function any thread may call to end a WaitEvents early (the App queue's posts).
  virtual std::function<void()> Waker() = 0;
  // Blocks until a window event arrives or timeout passed; the loop's next PumpEvents handles
  // what came. How a minimised window sleeps between its ticks yet reacts to a restore at once.
  virtual void WaitEvents(std::chrono::nanoseconds timeout) = 0;
  virtual bool IsMinimized() const = 0;
  // Minimises the window (where closing keeps the client running but there is no notification
  // area to bring it back from).
  virtual void Minimize() = 0;
  // Takes the window off the screen and the taskbar; Raise brings it back.
  virtual void Hide() = 0;
  // False while hidden, also before the first Raise (CreateMainWindow leaves the window hidden so
  // that a start at logon can stay in the notification area).
  virtual bool IsVisible() const = 0;
  // The window has the keyboard focus (it is the one the user works in).
  virtual bool IsFocused() const = 0;
  // Starts a frame of both back ends (before ImGui::NewFrame).
  virtual void NewFrame() = 0;
  // Appends the mouse buttons, wheel, keys, characters and focus changes received since the last
  // call, in order. The window does not give them to the interface library itself: a press and
  // its release within one frame would cancel out there (ui/input_queue.h feeds them).
  virtual void TakeInputEvents(std::vector<InputEvent>& out) = 0;
  // Clears to the window colour, draws the finished frame and presents it with vertical sync.
  virtual void Present() = 0;
  // Shows the window (restored when minimised or hidden) and brings it to the front.
  virtual void Raise() = 0;
  // The client's item in the notification area.
  virtual NotificationArea& Tray() = 0;
};

// The window, centred on the work area, with its device, not shown yet. Null when there is no
// display (a one-line reason in error) or the graphics device cannot be set up (error left
// empty: the caller tells the user through GraphicsApiName).
std::unique_ptr<Window> CreateMainWindow(const WindowSpec& spec, std::string& error);

// The scale-down loop: while scale > 0.75 and the outer window for the client size
// (460 x scale, 800 x scale, truncated) is taller than the work area, the scale drops by 0.05.
// outer_height(client_width, client_height) gives the outer height for a client size.
inline float FitScaleToWorkArea(float scale, int work_height,
                                const std::function<int(int, int)>& outer_height) {
  while (scale > 0.75f) {
    const int w = static_cast<int>(kLogicalWidth * scale);
    const int h = static_cast<int>(kLogicalHeight * scale);
    if (outer_height(w, h) <= work_height) break;
    scale -= 0.05f;
  }
  return scale;
}

// Frame pacing for displays where presenting does not wait for the vertical blank (Xvfb, Wine,
// remote desktops): a frame that took well under one refresh interval sleeps the rest of it.
// A frame close to the interval is left alone, so real vertical sync is never slowed down.
inline std::chrono::nanoseconds PacingSleep(std::chrono::nanoseconds frame_time, std::chrono::nanoseconds interval) {
  if (interval.count() <= 0 || frame_time * 4 >= interval * 3) return std::chrono::nanoseconds(0);
  return interval - frame_time;
}

}  // namespace velmora::platform
