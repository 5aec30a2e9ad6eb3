// The few places where the Dear ImGui we build (1.86) differs from the newer API the screens were
// designed against; every such difference is spelled here once, so moving to another ImGui version
// touches this file only.
#pragma once
#include "imgui.h"

static_assert(IMGUI_VERSION_NUM >= 18600 && IMGUI_VERSION_NUM < 18700, "the screens are built for Dear ImGui 1.86");

namespace velmora::ui::compat {

// The keyboard-navigation cursor colour: NavCursor in newer versions, NavHighlight in 1.86.
inline constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;

// 1.86 keys are indices into io.KeysDown mapped through io.KeyMap; newer versions take ImGuiKey.
inline bool KeyPressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// 1.86 has no input event queue: the state is written straight into ImGuiIO and must hold for a
// whole frame to be seen (a press and a release between the same two frames is lost).
inline void SetMouse(ImGuiIO& io, ImVec2 pos, bool left_down) {
  io.MousePos = pos;
  io.MouseDown[0] = left_down;
}
inline void SetRightMouse(ImGuiIO& io, bool down) { io.MouseDown[1] = down; }
inline void SetKey(ImGuiIO& io, ImGuiKey key, bool down) { io.KeysDown[io.KeyMap[key]] = down; }

// Child windows cannot size themselves to their content in 1.86 (no ImGuiChildFlags_AutoResizeY):
// cards with automatic height are drawn as a group over a draw-list channel split instead (see
// BeginCard in ui/widgets.cpp).

}  // namespace velmora::ui::compat
