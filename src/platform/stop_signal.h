// Headless tools wait for the user to stop them: SIGINT/SIGTERM on Linux, Ctrl+C, Ctrl+Break
// and console close on Windows.
#pragma once

namespace velmora::platform {

// Installs the handlers once; afterwards StopRequested() turns true when a stop arrives.
void InstallStopHandler();
bool StopRequested();

}  // namespace velmora::platform
