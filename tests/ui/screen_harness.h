// The screens over a prepared App: a fake desktop (clipboard, picture dialog, links) and QR
// decoder, the real Render, and the headless driver to look at and click the result.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_harness.h"
#include "ui/imgui_compat.h"
#include "ui/theme.h"
#include "ui/ui.h"
#include "ui/ui_driver.h"

namespace velmora::test {

// The desktop of a test: a clipboard in memory, a picture dialog that answers with `picked`
// on the first poll after it was opened (nothing: cancelled), and links recorded (opened from
// the interface's workers: `hold_open` keeps each open waiting until released, at most 5 s).
class FakeDesktop : public platform::Desktop {
 public:
  std::string GetClipboardText() override { return clipboard; }
  bool SetClipboardText(const std::string& text) override {
    if (!clipboard_accepts) return false;
    written.push_back(text);
    clipboard = text;
    return true;
  }
  bool StartImagePick(const platform::ImagePickTexts& texts) override {
    ++picks;
    pick_title = texts.title;
    pick_open = true;
    return true;
  }
  platform::PickResult PollImagePick() override {
    if (!pick_open) return {};
    pick_open = false;
    if (picked) return {platform::PickState::kChosen, *picked};
    return {platform::PickState::kCancelled, ""};
  }
  bool ShellOpen(const std::string& target) override {
    std::unique_lock<std::mutex> lock(open_mutex);
    opened.push_back(target);
    open_released.wait_for(lock, std::chrono::seconds(5), [this] { return !hold_open; });
    return opens && refused.count(target) == 0;
  }
  std::vector<std::string> Opened() {
    const std::lock_guard<std::mutex> lock(open_mutex);
    return opened;
  }
  void ReleaseOpens() {
    {
      const std::lock_guard<std::mutex> lock(open_mutex);
      hold_open = false;
    }
    open_released.notify_all();
  }

  std::string clipboard;
  bool clipboard_accepts = true;
  std::vector<std::string> written;
  std::optional<std::string> picked;
  std::string pick_title;  // the title the last dialog was asked for
  int picks = 0;
  bool pick_open = false;
  bool opens = true;
  std::set<std::string> refused;  // links no handler takes
  bool hold_open = false;
  std::mutex open_mutex;
  std::condition_variable open_released;
  std::vector<std::string> opened;
};

// The QR decoder's answers by path.
struct FakeQr {
  std::optional<std::string> text;
  Message error;
  std::vector<std::string> paths;
};

class Screens {
 public:
  explicit Screens(App& app)
      : driver([this] { ui::Render(ui); }), ui(app, MakeServices()) {
    ui::ApplyBaseStyle(app.dpi_scale);
    ui::ApplyTheme(ui, app.state.settings.theme);
  }

  // Reads back the text of every frame from now on, Russian included (before the first frame).
  void ReadText() {
    EXPECT_TRUE(driver.UseTextFont()) << "the DejaVu font of the machine set-up is missing";
    driver.CaptureText(true);
  }

  // Draws frames until the QR picture being read (on its worker) has been taken; false when it
  // is still being read after timeout_ms.
  bool AwaitQr(int timeout_ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (ui.qr_job.Busy()) {
      if (std::chrono::steady_clock::now() > until) return false;
      driver.Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  FakeDesktop desktop;
  FakeQr qr;
  // Exit codes the settings screen ended the process with (after a relaunch). Autostart and the
  // rights are App's: the AppHarness's FakeSystem answers them.
  std::vector<int> exits;
  UiDriver driver;  // the ImGui context, before the Ui that draws into it
  ui::Ui ui;

 private:
  ui::Services MakeServices() {
    ui::Services s;
    s.desktop = &desktop;
    s.decode_qr = [this](const std::string& path, Message& error) {
      qr.paths.push_back(path);
      error = qr.error;
      return qr.text;
    };
    s.system.exit_process = [this](int code) { exits.push_back(code); };
    return s;
  }
};

// Opens the nodes panel and waits until it has risen.
inline void OpenPanel(Screens& s) {
  s.ui.app.nodes_open = true;
  ASSERT_TRUE(s.driver.FramesUntil([&] { return s.ui.nodes_anim == 1.0f; }));
}

// The row the list drew at position row of the filtered list.
inline SeenItem Row(Screens& s, size_t row) {
  const std::vector<SeenItem> rows = s.driver.All("##row");
  if (row >= rows.size()) throw MissingWidget("row " + std::to_string(row) + " of " + std::to_string(rows.size()));
  return rows[row];
}

// Opens the context menu of the row and picks the item.
inline void MenuPick(Screens& s, size_t row, const char* item) {
  const SeenItem r = Row(s, row);
  ImGuiIO& io = ImGui::GetIO();
  ui::compat::SetMouse(io, r.rect.GetCenter(), false);
  s.driver.Frame();
  ui::compat::SetRightMouse(io, true);
  s.driver.Frame();
  ui::compat::SetRightMouse(io, false);
  s.driver.Frame();
  s.driver.Click(item);
}

}  // namespace velmora::test
