// The animated background: the breathing bottom glow and the particles' motion and drawing.
#include "ui/background.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "ui/theme.h"

namespace velmora::ui {

// Paints the glow along the bottom edge, then moves and draws the app's particles in one pass,
// straight in app.particles, so each call is one simulation step. With no particles or with reduce
// motion it stops after the glow, which keeps breathing.
void DrawBackground(Ui& ui) {
  App& app = ui.app;
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  const ImVec2 d = ImGui::GetIO().DisplaySize;
  const float t = static_cast<float>(ui.AnimTime());
  const bool connected = app.tunnel_state == TunnelState::Connected;

  // The bottom edge breathes in the accent colour, stronger while connected.
  const float g = connected ? 0.3f : 0.18f;
  // The sine is mapped to 0.45 to 0.95, one breath taking about 8 s. Connected, the bottom alpha
  // runs from 0.135 to 0.285.
  const float f = (std::sin(0.785f * t) * 0.5f + 0.5f) * 0.5f + 0.45f;
  const ImU32 clear = ui.AccentU32(0), bottom = ui.AccentU32(g * f);
  list->AddRectFilledMultiColor(ImVec2(0, d.y - ui.U(150)), d, clear, clear, bottom, bottom);

  if (app.particles.empty() || app.state.settings.reduce_motion) return;
  // A frame after a long pause counts as 0.05 s at most, so particles don't leap.
  const float dt = std::min(0.05f, ImGui::GetIO().DeltaTime);
  const float k = connected ? 1.45f : 1.0f;
  const float t2 = 1.1f * t;
  const ImVec2 m = ImGui::GetIO().MousePos;
  const float repel = ui.U(75), push = ui.U(45);
  for (size_t i = 0; i < app.particles.size(); ++i) {
    Particle& p = app.particles[i];
    p.y += k * p.speed * dt;
    p.x += std::sin(static_cast<float>(i) + t2) * p.drift * dt;
    const float dx = p.x - m.x, dy = p.y - m.y;
    const float dist = std::sqrt(dx * dx + dy * dy);
    // Zero distance is left out because the push divides by it.
    if (dist > 0 && dist < repel) {
      p.x += push * (dx / dist) * dt;
      p.y += push * (dy / dist) * dt;
    }
    if (p.y > d.y) {
      p.y = -6;
      // The index enters the new column, so particles leaving together spread out.
      p.x = std::fmod(37.0f * static_cast<float>(i) + 7.31f * p.x, d.x);
    }
    if (p.x > d.x) p.x = 0;
    if (p.x < 0) p.x = d.x;
    const ImU32 colour = (connected && p.layer == 2) ? ui.AccentU32(0.7f)
                                                     : IM_COL32(0xE4, 0xE4, 0xE7, static_cast<int>(p.alpha * 255));
    list->AddCircleFilled(ImVec2(p.x, p.y), p.radius, colour, 8);
  }
}

}  // namespace velmora::ui
