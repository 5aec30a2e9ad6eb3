// The interface context's helpers and ApplyTheme.
#include "ui/ui.h"

#include <filesystem>

#include "imgui_internal.h"
#include "ui/qr_import.h"
#include "ui/theme.h"

namespace velmora::ui {

// The path's bytes are taken as UTF-8: going through u8string keeps the filesystem library from
// reading them in the system's narrow encoding.
QrDecoder FileQrDecoder() {
  return [](const std::string& path, Message& error) {
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    std::wstring wide;
    // Where wchar_t has 16 bits, wstring gives UTF-16; elsewhere each code point is copied into
    // one wide character.
    if constexpr (sizeof(wchar_t) == 2) {
      wide = file.wstring();
    } else {
      const std::u32string text = file.u32string();
      wide.assign(text.begin(), text.end());
    }
    return DecodeQrFromFile(wide, error);
  };
}

Ui::Ui(App& the_app, Services the_services) : app(the_app), services(std::move(the_services)) {}

// The fonts fall back in a chain, Display to Bold to Regular to ImGui's default, so drawing works
// before any font is loaded.
ImFont* Ui::Regular() const { return app.fonts.regular ? app.fonts.regular : ImGui::GetDefaultFont(); }
ImFont* Ui::Small() const { return app.fonts.small ? app.fonts.small : Regular(); }
ImFont* Ui::Bold() const { return app.fonts.bold ? app.fonts.bold : Regular(); }
ImFont* Ui::Display() const { return app.fonts.display ? app.fonts.display : Bold(); }

// Colours given straight to a draw list skip the style's alpha, so it is multiplied in here to let
// them fade with the widgets.
ImU32 Ui::AccentU32(float alpha) const {
  return ImGui::ColorConvertFloat4ToU32(Accent(alpha * ImGui::GetStyle().Alpha));
}

Picture Ui::Logo() const {
  if (!services.pictures) return {};
  const Texture& logo = services.pictures->logo_texture;
  return Picture{logo.view, logo.width, logo.height};
}

Picture Ui::DonateQr() const {
  if (!services.pictures) return {};
  const Texture& qr = services.pictures->donate_qr_texture;
  return Picture{qr.view, qr.width, qr.height};
}

// With reduced motion time stands at 0, which freezes whatever is computed from it.
double Ui::AnimTime() const { return app.state.settings.reduce_motion ? 0.0 : ImGui::GetTime(); }

Picture Ui::WelcomeFrame(double seconds) const {
  if (!services.pictures) return {};
  const AnimatedImage& anim = services.pictures->welcome_anim;
  return Picture{anim.CurrentFrame(seconds), anim.width, anim.height};
}

// The normalised text is what gets stored and parsed, so settings and colours agree. Nothing is
// saved to disk here.
void ApplyTheme(Ui& ui, const std::string& text) {
  const std::string used = NormalizeAccentText(text);
  ui.app.state.settings.theme = used;
  const std::array<float, 4> accent = ParseHexColor(used, 1.0f);
  for (int i = 0; i < 4; ++i) ui.app.accent[i] = accent[i];
  ui.accent_u32 = ui.AccentU32(1.0f);
  if (ui.services.pictures) ui.services.pictures->welcome_anim.Recolor(WelcomeHueShift(accent), 1.35f);
  ApplyAccentToStyle(accent);
}

}  // namespace velmora::ui
