// The client's life inside its window, the same on every system: the interface library's
// context and base style, fonts, the App, the pictures, the frame loop and the shutdown order.
// The entry points only parse the command line, take the single-instance guard and make the window.
#pragma once
#include <memory>

#include "app/app.h"
#include "platform/window.h"
#include "ui/ui.h"

namespace velmora::ui {

// Creates the interface context: dark colour preset, no settings file, keyboard navigation and
// the base metrics scaled by scale (borders, rounding, padding, spacing, scroll bar).
void SetUpInterfaceContext(float scale);

// The settings screen's system operations on this system: the TUN rights check of the core, and
// the immediate exit after a relaunch. Autostart and the relaunch itself are left empty until
// the system provides them (the switch then reports a failure, the button does nothing).
SystemActions DefaultSystemActions(App& app);

// Shuts the App down unless that already happened (session end, loop end, a fatal error).
void ShutdownOnce(App* app);

// Runs the client in window until it closes. app is filled with the App once it exists (the
// window's session-end action reads it). Exceptions are caught here: the App is shut down once,
// the error shown, and 0 returned as after a normal run. 1 when the back ends do not start.
int RunClient(platform::Window& window, platform::InstanceGuard& guard, bool started_by_autostart,
              std::unique_ptr<App>& app);

}  // namespace velmora::ui
