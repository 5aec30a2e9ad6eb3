// Console control events set one flag; console close gets a few seconds to clean up.
#include "platform/stop_signal.h"

#include <windows.h>

#include <atomic>

namespace velmora::platform {
namespace {

std::atomic<bool> g_stop{false};

BOOL WINAPI OnControl(DWORD type) {
  g_stop.store(true);
  // Returning from a close event ends the process at once: give the main thread time to
  // disconnect and restore the proxy first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(4000);
  return TRUE;
}

}  // namespace

void InstallStopHandler() { SetConsoleCtrlHandler(OnControl, TRUE); }

bool StopRequested() { return g_stop.load(); }

}  // namespace velmora::platform
