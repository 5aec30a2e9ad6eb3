// The client's life inside its window, the same on every system: the interface library's
// context and base style, fonts, the App, the pictures, the frame loop and the shutdown order.
// The entry points only parse the command line, take the single-instance guard and make the window.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "platform/file_lock.h"
#include "platform/window.h"
#include "ui/textures.h"
#include "ui/ui.h"

namespace velmora::ui {

// Creates the interface context: dark colour preset, no settings file, keyboard navigation and
// the base metrics scaled by scale (borders, rounding, padding, spacing, scroll bar).
void SetUpInterfaceContext(float scale);

// The settings screen's way out after a relaunch: the process ends at once with the code.
SystemActions DefaultSystemActions();

// Takes the data directory's "client running" lock for the process's life, before the window
// shows: velmora-cli import-to refuses while it is held, and an import already running may finish
// first (up to 10 s). False, after telling the user, only while an import still holds it; a lock
// file that cannot be made does not stop the client.
bool HoldClientLock(platform::FileLock& lock);

// What the user is told when the window's graphics device or the interface's back ends cannot
// be set up, in the stored settings' language (there is no App yet).
std::string GraphicsFailureText();

// Shuts the App down unless that already happened (session end, loop end, a fatal error).
void ShutdownOnce(App* app);

// The welcome animation of the assets folder beside the executable, decoding from now on (the
// entry point starts it before making the window, which it overlaps).
std::unique_ptr<AnimationDecoder> StartWelcomeDecoder();

// How long the window may wait after a frame before drawing the next one (an event ends the wait
// at once): nothing, so every refresh (60 Hz), within a second of the user's last input and while
// focused without reduce motion; 1/15 s when idle without the focus, or focused with reduce
// motion; 1/5 s when idle without the focus with reduce motion (nothing moves then).
std::chrono::milliseconds IdleFrameWait(bool focused, bool reduce_motion, double seconds_since_input);

// How long a window that draws nothing may sleep: until the next of the interface's timers (the
// quiet re-measurement), at most a second; events and posts end the sleep earlier.
std::chrono::milliseconds NextTimerWait(const Ui& ui);

// Runs the client in window until it closes. app is filled with the App once it exists (the
// window's session-end action reads it). Exceptions are caught here: the App is shut down once,
// the error shown, and 0 returned as after a normal run. 1 when the back ends do not start.
// welcome: from StartWelcomeDecoder, taken before the first frame. after_frame, when set, runs
// after every drawn frame (the fault-injecting test build of the entry points throws from it;
// the shipped client passes none).
int RunClient(platform::Window& window, platform::InstanceGuard& guard, bool started_by_autostart,
              std::unique_ptr<App>& app, AnimationDecoder& welcome,
              const std::function<void(App&)>& after_frame = {});

}  // namespace velmora::ui
