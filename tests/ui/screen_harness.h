// The screens over a prepared App: fake clipboard, shell, file picker and QR decoder, the real
// Render, and the headless driver to look at and click the result.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/app_harness.h"
#include "ui/theme.h"
#include "ui/ui.h"
#include "ui/ui_driver.h"

namespace velmora::test {

class FakeClipboard : public platform::Clipboard {
 public:
  std::string GetText() override { return text; }
  bool SetText(const std::string& utf8) override {
    if (!accept) return false;
    written.push_back(utf8);
    text = utf8;
    return true;
  }
  std::string text;
  bool accept = true;
  std::vector<std::string> written;
};

class FakeShell : public platform::Shell {
 public:
  bool Open(const std::string& target) override {
    opened.push_back(target);
    return handles;
  }
  bool handles = true;
  std::vector<std::string> opened;
};

class FakePicker : public platform::FilePicker {
 public:
  std::optional<std::string> PickImageFile() override {
    ++asked;
    return next;
  }
  std::optional<std::string> next;
  int asked = 0;
};

// The QR decoder's answers by path.
struct FakeQr {
  std::optional<std::string> text;
  std::string error;
  std::vector<std::string> paths;
};

class Screens {
 public:
  explicit Screens(App& app)
      : driver([this] { ui::Render(ui); }), ui(app, MakeServices(), ui::FontSet{}) {
    ui::ApplyBaseStyle(app.dpi_scale);
    ui::ApplyTheme(ui, app.state.settings.theme);
  }

  FakeClipboard clipboard;
  FakeShell shell;
  FakePicker picker;
  FakeQr qr;
  UiDriver driver;  // the ImGui context, before the Ui that draws into it
  ui::Ui ui;

 private:
  ui::Services MakeServices() {
    ui::Services s;
    s.clipboard = &clipboard;
    s.shell = &shell;
    s.file_picker = &picker;
    s.decode_qr = [this](const std::string& path, std::string& error) {
      qr.paths.push_back(path);
      error = qr.error;
      return qr.text;
    };
    return s;
  }
};

}  // namespace velmora::test
