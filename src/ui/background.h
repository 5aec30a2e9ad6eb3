// The animated background behind every window: the accent glow along the bottom edge and the
// drifting particles, which move away from the pointer and speed up while connected.
#pragma once
#include "ui/ui.h"

namespace velmora::ui {

// Draws into the background list and moves the particles by one frame's time.
void DrawBackground(Ui& ui);

}  // namespace velmora::ui
