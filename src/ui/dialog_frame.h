// What the six dialogs share: the request flag that opens the popup on the next frame, the
// accent-outlined modal frame, titles and the pair of buttons side by side.
#pragma once
#include <string>

#include "ui/ui.h"

namespace velmora::ui {

// Opens the popup id when requested was set (and clears it), then frames it: true while the
// dialog is open, and the caller draws its content and calls ImGui::EndPopup().
bool BeginDialog(Ui& ui, bool& requested, const char* id, float width);

// The title line in the bold font; centred when asked.
void DialogTitle(Ui& ui, const std::string& text, ImU32 colour, bool centred);

// Wrapped body text in the small font.
void DialogText(Ui& ui, const char* text, ImU32 colour);

// Two buttons of equal width, 8 units apart, the first drawn selected: 1 or 2 for the one
// clicked, 0 for none.
int ButtonPair(Ui& ui, const std::string& first, bool first_enabled, const std::string& second);

// Escape was pressed in this frame. A dialog that closes on it does so before drawing its text
// fields: a field that saw the key would throw away what was typed since it took the focus.
bool EscapeClosesDialog();

}  // namespace velmora::ui
