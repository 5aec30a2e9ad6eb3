// The core card of the settings (the core found, its version, capabilities and data files, and
// the actions that get, update or roll back the core and fetch its data files, with a progress
// bar), and the "Get the core" offer the status line and the import panel show when a connect
// found no core.
#pragma once
#include "ui/ui.h"

namespace velmora::ui {

void DrawCoreCard(Ui& ui);

// The offer: a button while no job runs, the progress bar with its cancel button while one does;
// nothing when no connect has missed a core. id keeps the two places' widgets apart.
void DrawGetCoreOffer(Ui& ui, const char* id);

}  // namespace velmora::ui
