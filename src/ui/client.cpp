// Context set-up, frame loop and shutdown order of the windowed client.
#include "ui/client.h"

#include <imgui.h>

#include <chrono>
#include <exception>
#include <thread>

#include "ui/fonts.h"
#include "platform/paths.h"
#include "ui/textures.h"
#include "ui/theme.h"

namespace velmora::ui {
namespace {

constexpr auto kMinimisedSleep = std::chrono::milliseconds(40);

// Drawn until the screens are joined in: the product name and the node count.
void DrawPlaceholder(App& app) {
  app.ui_queue->Drain();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::Begin("##root", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PushFont(app.fonts.display);
  ImGui::TextUnformatted("Velmora");
  ImGui::PopFont();
  ImGui::Text("%zu", app.state.nodes.size());
  ImGui::TextWrapped("%s", app.import_message.c_str());
  ImGui::End();
}

}  // namespace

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
      while (window.PumpEvents()) {
        if (guard.TakeRaiseRequest()) window.Raise();
        if (window.IsMinimized()) std::this_thread::sleep_for(kMinimisedSleep);
        window.NewFrame();
        ImGui::NewFrame();
        DrawPlaceholder(*app);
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
