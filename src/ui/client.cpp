// Context set-up, frame loop and shutdown order of the windowed client.
#include "ui/client.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ui/fonts.h"
#include "ui/input_queue.h"
#include "platform/file_lock.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "ui/textures.h"
#include "ui/theme.h"
#include "ui/tray.h"
#include "ui/ui.h"

namespace velmora::ui {
namespace {

constexpr int kImportWaitMs = 10000;
// The longest a window that draws nothing sleeps between looks at its stop signal (a signal
// does not end the event wait on Linux).
constexpr auto kLongestSleep = std::chrono::milliseconds(1000);
// A stored list of this size (about 5,000 nodes) or more is read after the first frame.
constexpr size_t kListAfterFirstFrameMinBytes = 1 << 20;

}  // namespace

namespace {

// Before the App exists: the language of the stored settings (read only).
bool StoredLanguageIsEnglish() {
  const std::filesystem::path data_dir = platform::UserDataDir(platform::ExecutableDir());
  return IsEnglish(ReadStoredSettings(data_dir / "servers.json"));
}

}  // namespace

bool HoldClientLock(platform::FileLock& lock) {
  const std::filesystem::path data_dir = platform::UserDataDir(platform::ExecutableDir());
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (platform::HoldClientRunningLock(data_dir, lock, kImportWaitMs) != platform::LockResult::Busy) return true;
  platform::ShowErrorMessage(platform::kWindowTitle, Tr(TextId::ImportRunning, StoredLanguageIsEnglish()));
  return false;
}

std::string GraphicsFailureText() {
  return Message(TextId::GraphicsFailed, platform::GraphicsApiName()).Render(StoredLanguageIsEnglish());
}

namespace {

}  // namespace

std::chrono::milliseconds NextTimerWait(const Ui& ui) {
  using std::chrono::milliseconds;
  if (!ui.first_tick_at) return milliseconds(0);
  const double due = *ui.first_tick_at + ui.next_quiet_ping - ui.app.UiNow();
  const double capped = std::clamp(due, 0.0, std::chrono::duration<double>(kLongestSleep).count());
  return milliseconds(static_cast<long long>(capped * 1000) + 1);
}

std::chrono::milliseconds IdleFrameWait(bool focused, bool reduce_motion, double seconds_since_input) {
  using std::chrono::milliseconds;
  if (seconds_since_input < 1.0) return milliseconds(0);
  if (focused) return reduce_motion ? milliseconds(1000 / 15) : milliseconds(0);
  return reduce_motion ? milliseconds(200) : milliseconds(1000 / 15);
}

namespace {

// The user did something in this frame: moved or pressed the mouse, scrolled, typed, held a key,
// or is dragging or typing into a widget.
bool InputThisFrame() {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0 || io.MouseWheel != 0 || io.MouseWheelH != 0) return true;
  for (const bool down : io.MouseDown) {
    if (down) return true;
  }
  for (const bool down : io.KeysDown) {
    if (down) return true;
  }
  return !io.InputQueueCharacters.empty() || ImGui::IsAnyItemActive();
}

}  // namespace

SystemActions DefaultSystemActions() {
  SystemActions actions;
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

std::unique_ptr<AnimationDecoder> StartWelcomeDecoder() {
  return std::make_unique<AnimationDecoder>(platform::ExecutableDir() / "assets" / "welcome.gif");
}

int RunClient(platform::Window& window, platform::InstanceGuard& guard, bool started_by_autostart,
              std::unique_ptr<App>& app, AnimationDecoder& welcome,
              const std::function<void(App&)>& after_frame) {
  const float scale = window.DpiScale();
  SetUpInterfaceContext(scale);
  Pictures pictures;
  int exit_code = 0;
  bool backends = false;
  try {
    const Fonts fonts = LoadFonts(scale, platform::ExecutableDir() / "assets", SystemFontFiles());
    backends = window.InitInterfaceBackends();
    if (!backends) {
      platform::ShowErrorMessage(platform::kWindowTitle, GraphicsFailureText().c_str());
      exit_code = 1;
    } else {
      AppOptions options;
      options.list_after_start_min_bytes = kListAfterFirstFrameMinBytes;
      app = std::make_unique<App>(window.NativeHandle(), scale, fonts, started_by_autostart, std::move(options));
      // The animation was decoding meanwhile; its frames are made by the theme's re-tint below.
      welcome.Take(window.Textures(), pictures.welcome_anim);
      LoadStillPictures(window.Textures(), app->assets_dir, pictures);
      Services services;
      services.desktop = &window.DesktopServices();
      services.pictures = &pictures;
      services.decode_qr = FileQrDecoder();
      services.system = DefaultSystemActions();
      Ui ui(*app, std::move(services));
      // After the pictures: the theme re-tints the welcome animation.
      ApplyTheme(ui, app->state.settings.theme);
      bool report_first_frame = std::getenv("VELMORA_REPORT_FIRST_FRAME") != nullptr;
      bool first_frame = true;
      bool was_pinging = false;
      bool was_loading = app->list_loading;
      auto last_input = std::chrono::steady_clock::now();
      InputQueue input;
      std::vector<platform::InputEvent> events;
      platform::NotificationArea& tray = window.Tray();
      TrayMenu tray_menu;
      NoticeGate notices;
      const auto pass_notices = [&] {
        const bool in_front = window.IsVisible() && !window.IsMinimized() && window.IsFocused();
        const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
        notices.Pass(*app, tray, in_front, app->UiNow(), unix_now);
      };
      // Posts from workers end the loop's waits, so a window that draws nothing (hidden,
      // minimised) still applies their results at once.
      app->ui_queue->SetWakeup(window.Waker());
      // Started at logon by a user who keeps the client in the notification area: no window. It
      // shows (minimised) should it turn out that there is no notification area.
      if (!(started_by_autostart && app->state.settings.close_action == kCloseToTray)) window.Raise();
      bool quit = false;
      while (!quit && window.PumpEvents()) {
        if (guard.TakeRaiseRequest()) window.Raise();
        for (const platform::TrayEvent& event : tray.TakeEvents()) {
          const TrayAction action = tray_menu.Handle(ui, event);
          if (action == TrayAction::kRaise) window.Raise();
          if (action == TrayAction::kQuit) quit = true;
        }
        if (window.TakeCloseRequest() && window.IsVisible() && !window.IsMinimized()) {
          switch (DecideClose(app->state.settings.close_action, tray.Presence())) {
            case CloseOutcome::kQuit: quit = true; break;
            case CloseOutcome::kHide: window.Hide(); break;
            case CloseOutcome::kMinimize: window.Minimize(); break;
            case CloseOutcome::kAsk: ui.close_ask_requested = true; break;
          }
        }
        if (ui.close_answer != 0) {
          const bool keep = ui.close_answer == 1;
          ui.close_answer = 0;
          if (!keep) {
            quit = true;
          } else if (tray.Presence() == platform::TrayPresence::kShown) {
            window.Hide();
          } else {
            window.Minimize();
          }
        }
        // A hidden window whose notification area went away (or never came) is brought back
        // minimised: no process is left that the user cannot reach.
        if (!window.IsVisible() && tray.Presence() == platform::TrayPresence::kAbsent) window.Minimize();
        if (quit) break;
        if (!window.IsVisible() || window.IsMinimized()) {
          // Nothing is drawn: the queue and the timers run (Tick) whenever the loop wakes, and
          // in between it blocks until an event, a post or the next timer.
          Tick(ui);
          tray.Show(tray_menu.Build(*app));
          pass_notices();
          window.WaitEvents(NextTimerWait(ui));
          continue;
        }
        // Shown: the tunnel's counters are read (once a second, on a worker); never while hidden.
        app->PollTraffic();
        const auto frame_start = std::chrono::steady_clock::now();
        window.NewFrame();
        events.clear();
        window.TakeInputEvents(events);
        input.Push(events);
        input.Feed(ImGui::GetIO());
        ImGui::NewFrame();
        Render(ui);
        if (InputThisFrame()) last_input = frame_start;
        ImGui::Render();
        window.Present();
        tray.Show(tray_menu.Build(*app));
        pass_notices();
        if (after_frame) after_frame(*app);
        if (first_frame) {
          // The back end has copied the font atlas to the device during the first frame: the
          // atlas's own pixel copies (alpha and RGBA, several MB) and the font files it was
          // built from (about 3 MB of TrueType data) are no longer needed; the atlas is never
          // rebuilt. Then the start-up's freed memory (the parsed servers.json) goes back.
          ImGui::GetIO().Fonts->ClearTexData();
          ImGui::GetIO().Fonts->ClearInputData();
          platform::ReturnFreeMemory();
          first_frame = false;
        }
        // A ping run over the list (at start, after an import) leaves its results' memory
        // freed behind it: give it back once the run ends.
        const bool pinging = app->pings_pending > 0;
        if (was_pinging && !pinging) platform::ReturnFreeMemory();
        was_pinging = pinging;
        // The same once a list read after the first frame has arrived.
        if (was_loading && !app->list_loading) platform::ReturnFreeMemory();
        was_loading = app->list_loading;
        // Idle: fewer frames, the wait ended early by any event (input, a restore, a close).
        const std::chrono::duration<double> since_input = std::chrono::steady_clock::now() - last_input;
        const auto wait = IdleFrameWait(window.IsFocused(), app->state.settings.reduce_motion, since_input.count());
        // Input still queued is fed in the next frames without waiting.
        if (wait.count() > 0 && !input.Pending()) {
          const auto until = frame_start + wait;
          const auto now = std::chrono::steady_clock::now();
          if (until > now) window.WaitEvents(until - now);
        }
        if (report_first_frame) {
          // For the start-up measurement (scripts/measure_window.sh): the wall clock of the first
          // presented frame, which the script compares with the time it started the process.
          const auto now = std::chrono::system_clock::now().time_since_epoch();
          std::fprintf(stderr, "first-frame %lld\n",
                       static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
          std::fflush(stderr);
          report_first_frame = false;
        }
      }
      // The window goes before the queue does: no post may wake it any more.
      app->ui_queue->SetWakeup({});
    }
  } catch (const std::exception& e) {
    ShutdownOnce(app.get());
    platform::ShowErrorMessage(Tr(TextId::FatalErrorCaption, app && app->IsEnglish()), e.what());
  } catch (...) {
    ShutdownOnce(app.get());
    platform::ShowErrorMessage(platform::kWindowTitle, Tr(TextId::UnknownFatalError, app && app->IsEnglish()));
  }
  ShutdownOnce(app.get());
  ReleasePictures(window.Textures(), pictures);
  app.reset();
  if (backends) window.ShutdownInterfaceBackends();
  ImGui::DestroyContext();
  return exit_code;
}

}  // namespace velmora::ui
