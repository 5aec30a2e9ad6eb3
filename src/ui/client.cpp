// Context set-up, frame loop and shutdown order of the windowed client.
#include "ui/client.h"

#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "core/local_ports.h"
#include "ui/fonts.h"
#include "platform/paths.h"
#include "ui/textures.h"
#include "ui/theme.h"
#include "ui/ui.h"

namespace velmora::ui {
namespace {

constexpr auto kMinimisedSleep = std::chrono::milliseconds(40);

}  // namespace

SystemActions DefaultSystemActions(App& app) {
  SystemActions actions;
  actions.is_running_as_admin = [&app] { return IsRunningAsAdmin(app.conn->CorePath()); };
  actions.exit_process = [](int code) { std::_Exit(code); };
  return actions;
}

void SetUpInterfaceContext(float s) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ApplyBaseStyle(s);
}

void ShutdownOnce(App* app) {
  if (app != nullptr && !app->ShutdownDone()) app->Shutdown();
}

int RunClient(platform::Window& window, platform::InstanceGuard& guard, bool started_by_autostart,
              std::unique_ptr<App>& app) {
  const float scale = window.DpiScale();
  SetUpInterfaceContext(scale);
  Pictures pictures;
  int exit_code = 0;
  bool backends = false;
  try {
    const Fonts fonts = LoadFonts(scale, platform::ExecutableDir() / "assets", SystemFontFiles());
    backends = window.InitInterfaceBackends();
    if (!backends) {
      platform::ShowErrorMessage(platform::kWindowTitle, platform::GraphicsFailureText());
      exit_code = 1;
    } else {
      app = std::make_unique<App>(window.NativeHandle(), scale, fonts, started_by_autostart);
      LoadPictures(window.Textures(), app->assets_dir, pictures);
      Services services;
      services.desktop = &window.DesktopServices();
      services.pictures = &pictures;
      services.decode_qr = FileQrDecoder();
      services.system = DefaultSystemActions(*app);
      Ui ui(*app, std::move(services));
      // After the pictures: the theme re-tints the welcome animation.
      ApplyTheme(ui, app->state.settings.theme);
      while (window.PumpEvents()) {
        if (guard.TakeRaiseRequest()) window.Raise();
        if (window.IsMinimized()) std::this_thread::sleep_for(kMinimisedSleep);
        window.NewFrame();
        ImGui::NewFrame();
        Render(ui);
        ImGui::Render();
        window.Present();
      }
    }
  } catch (const std::exception& e) {
    ShutdownOnce(app.get());
    platform::ShowErrorMessage(platform::kFatalErrorCaption, e.what());
  } catch (...) {
    ShutdownOnce(app.get());
    platform::ShowErrorMessage(platform::kWindowTitle, platform::kUnknownFatalErrorText);
  }
  ShutdownOnce(app.get());
  ReleasePictures(window.Textures(), pictures);
  app.reset();
  if (backends) window.ShutdownInterfaceBackends();
  ImGui::DestroyContext();
  return exit_code;
}

}  // namespace velmora::ui
