// The interface context's helpers and ApplyTheme.
#include "ui/ui.h"

#include "imgui_internal.h"
#include "ui/theme.h"

namespace velmora::ui {

Ui::Ui(App& the_app, Services the_services, FontSet the_fonts)
    : app(the_app), services(std::move(the_services)), fonts(the_fonts) {}

ImFont* Ui::Regular() const { return fonts.regular ? fonts.regular : ImGui::GetDefaultFont(); }
ImFont* Ui::Small() const { return fonts.small ? fonts.small : Regular(); }
ImFont* Ui::Bold() const { return fonts.bold ? fonts.bold : Regular(); }
ImFont* Ui::Display() const { return fonts.display ? fonts.display : Bold(); }

ImU32 Ui::AccentU32(float alpha) const {
  return ImGui::ColorConvertFloat4ToU32(Accent(alpha * ImGui::GetStyle().Alpha));
}

Picture Ui::Logo() const { return services.pictures ? services.pictures->Logo() : Picture{}; }

Picture Ui::WelcomeFrame(double seconds) const {
  return services.pictures ? services.pictures->WelcomeFrame(seconds) : Picture{};
}

void ApplyTheme(Ui& ui, const std::string& text) {
  const std::string used = NormalizeAccentText(text);
  ui.app.state.settings.theme = used;
  const std::array<float, 4> accent = ParseHexColor(used, 1.0f);
  for (int i = 0; i < 4; ++i) ui.app.accent[i] = accent[i];
  ui.accent_u32 = ui.AccentU32(1.0f);
  if (ui.services.pictures) ui.services.pictures->RecolorWelcome(WelcomeHueShift(accent), 1.35f);
  ApplyAccentToStyle(accent);
}

}  // namespace velmora::ui
