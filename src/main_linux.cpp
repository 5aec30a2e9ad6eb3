// velmora: the Linux client. Command line, the per-user single-instance guard and the window;
// the rest of the client's life is the same on every system (ui/client.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "ui/client.h"
#ifdef VELMORA_TEST_FAULTS
#include "fixtures/client_faults.h"
#endif

int main(int argc, char** argv) {
  using namespace velmora;
  platform::LimitAllocatorArenas();  // before any thread (the graphics driver starts many)
  bool relaunch = false, autostart = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--relaunch") == 0) relaunch = true;
    if (std::strcmp(argv[i], "--autostart") == 0) autostart = true;
  }
  const char* x_display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x_display == nullptr || *x_display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    std::fprintf(stderr, "velmora: no display (DISPLAY and WAYLAND_DISPLAY are unset); for headless use run velmora-cli\n");
    return 1;
  }

  const std::filesystem::path data_dir = platform::UserDataDir(platform::ExecutableDir());
  bool other_running = false;
  std::unique_ptr<platform::InstanceGuard> guard = platform::AcquireSingleInstance(relaunch, data_dir, other_running);
  if (!guard) {
    if (other_running) return 0;  // the running copy was asked to come forward
    std::fprintf(stderr, "velmora: cannot take the single-instance lock in %s\n", data_dir.c_str());
    return 1;
  }
  platform::FileLock client_lock;
  if (!ui::HoldClientLock(client_lock)) return 1;

  // Decodes while the window and its graphics device are made.
  std::unique_ptr<ui::AnimationDecoder> welcome = ui::StartWelcomeDecoder();
  std::unique_ptr<App> app;
  platform::WindowSpec spec;
  spec.icon_path = platform::ExecutableDir() / "assets" / "icon.png";
  spec.on_session_end = [&app] { ui::ShutdownOnce(app.get()); };
  std::string error;
  std::unique_ptr<platform::Window> window = platform::CreateMainWindow(spec, error);
  if (!window) {
    if (error.empty()) error = ui::GraphicsFailureText();
    platform::ShowErrorMessage(platform::kWindowTitle, error.c_str());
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
  return code;
}
