// The interface's context: the App it draws and operates (its fonts included), the services it
// reaches the system through (clipboard, picture dialog and links, pictures, QR decoding), and the
// few values that belong to the drawing alone. Every screen function takes it; Render draws one frame.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/app.h"
#include "imgui.h"
#include "platform/desktop.h"
#include "ui/image_picker.h"
#include "ui/textures.h"

namespace velmora::ui {

// A picture ready to draw: its texture id is null when there is none.
struct Picture {
  ImTextureID texture = nullptr;
  int width = 0;
  int height = 0;
};

// Reads one QR code from a picture file: its text, or nothing with a message in error.
using QrDecoder = std::function<std::optional<std::string>(const std::string& path, std::string& error)>;
// The client's decoder: DecodeQrFromFile on the UTF-8 path the picture dialog gave.
QrDecoder FileQrDecoder();

// The ways out of the drawing code; any of them may be missing (tests, a machine without a
// desktop), and the screens then simply do without.
struct Services {
  platform::Desktop* desktop = nullptr;  // clipboard, picture dialog, links
  Pictures* pictures = nullptr;          // logo and welcome animation, owned by the client
  QrDecoder decode_qr;
};

struct Ui {
  Ui(App& app, Services services);

  App& app;
  Services services;
  // Choosing the picture of a QR import: the desktop's dialog or one drawn by the interface.
  ImagePicker image_picker;

  // The accent packed for draw lists, with the style's global alpha (ApplyTheme sets it).
  ImU32 accent_u32 = 0;
  // Subscription name typed on the import panel (zero-terminated).
  char sub_name_input[128] = {};
  // Time of the next quiet re-measurement of the selected node.
  double next_quiet_ping = 0;
  // Slide progress of the nodes panel, 0 hidden to 1 up.
  float nodes_anim = 0;
  // Ask the dialogs to open on the next frame.
  bool manual_keys_requested = false;
  bool support_requested = false;

  bool English() const { return app.IsEnglish(); }
  // length in units -> pixels
  float U(float units) const { return units * app.dpi_scale; }
  ImFont* Regular() const;
  ImFont* Small() const;
  ImFont* Bold() const;
  ImFont* Display() const;
  ImVec4 Accent(float alpha) const { return ImVec4(app.accent[0], app.accent[1], app.accent[2], alpha); }
  ImU32 AccentU32(float alpha) const;
  // The pictures, or none when they are missing.
  Picture Logo() const;
  Picture WelcomeFrame(double seconds) const;
};

// Sets the accent from a colour text ("#RRGGBB", anything else becomes the default accent),
// stores the text used in the settings (not saved), re-tints the welcome animation and writes the
// style colours.
void ApplyTheme(Ui& ui, const std::string& text);

// One frame of the whole interface, between ImGui's NewFrame and Render.
void Render(Ui& ui);

}  // namespace velmora::ui
