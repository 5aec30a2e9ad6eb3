// VelmoraVPN.exe: the Windows client. Command line, the single-instance mutex and the window;
// the rest of the client's life is the same on every system (ui/client.h).
#include <windows.h>

#include <cwchar>
#include <memory>
#include <string>

#include "platform/paths.h"
#include "platform/window.h"
#include "ui/client.h"
#ifdef VELMORA_TEST_FAULTS
#include "fixtures/client_faults.h"
#endif

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  using namespace velmora;
  const bool relaunch = command_line != nullptr && std::wcsstr(command_line, L"--relaunch") != nullptr;
  const bool autostart = command_line != nullptr && std::wcsstr(command_line, L"--autostart") != nullptr;

  bool other_running = false;
  std::unique_ptr<platform::InstanceGuard> guard =
      platform::AcquireSingleInstance(relaunch, platform::UserDataDir(platform::ExecutableDir()), other_running);
  if (!guard) return 0;  // another copy runs (and was brought forward), or the mutex cannot exist
  platform::FileLock client_lock;
  if (!ui::HoldClientLock(client_lock)) return 1;

  // Decodes while the window and its graphics device are made.
  std::unique_ptr<ui::AnimationDecoder> welcome = ui::StartWelcomeDecoder();
  std::unique_ptr<App> app;
  platform::WindowSpec spec;
  spec.icon_path = platform::ExecutableDir() / L"assets" / L"icon.ico";
  spec.on_session_end = [&app] { ui::ShutdownOnce(app.get()); };
  std::string error;
  std::unique_ptr<platform::Window> window = platform::CreateMainWindow(spec, error);
  if (!window) {
    if (error.empty()) error = ui::GraphicsFailureText();
    platform::ShowErrorMessage(platform::kWindowTitle, error.c_str());
    guard.reset();
    return 1;
  }
#ifdef VELMORA_TEST_FAULTS
  // The test build of this entry point only: a fault thrown from the frame loop on request.
  const int code = ui::RunClient(*window, *guard, autostart, app, *welcome, test::FaultFromEnvironment());
#else
  const int code = ui::RunClient(*window, *guard, autostart, app, *welcome);
#endif
  welcome.reset();
  window.reset();
  guard.reset();
  ExitProcess(static_cast<UINT>(code));
}
