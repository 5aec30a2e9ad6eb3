// The controls of the settings screen: a combo box over an option table, the animated on/off
// switch, the rainbow hue bar, and the rows and dividers they sit in.
#pragma once
#include <span>
#include <string>

#include "ui/setting_options.h"
#include "ui/ui.h"

namespace velmora::ui {

// A combo box 195 units wide showing the label of the stored value (the value itself when no
// option has it); true in the frame the user picked a different value, which is then stored.
bool ComboRow(Ui& ui, const char* id, std::string& value, std::span<const Option> options);

// The on/off switch (34 x 18 units): a click flips flag and returns true. The knob slides in
// about a quarter of a second; its position is kept per switch in the library's state storage.
bool ToggleSwitch(Ui& ui, const char* id, bool& flag);

// The hue bar: while held, hue follows the mouse (0..1 across width); true when it changed.
bool HueSlider(Ui& ui, const char* id, float& hue, float width, float height, float s);

// The label at the left of a row, aligned to the controls.
void RowLabel(const char* text);
// Moves to the column of the row's control: combo boxes end at the card's inner edge, switches
// too and sit 2 units lower.
void ComboColumn(Ui& ui);
void SwitchColumn(Ui& ui);
// The thin line between rows.
void SettingsDivider(Ui& ui);

// A settings card: the card with its tag and title, and the gap above its first row.
void BeginSettingsCard(Ui& ui, const char* id, const char* tag, const char* title);

// A row's label and, in its column, its combo box / switch (no divider, so that a note may follow
// the control); true when the value changed.
bool LabeledCombo(Ui& ui, const char* label, const char* id, std::string& value, std::span<const Option> options);
bool LabeledSwitch(Ui& ui, const char* label, const char* id, bool& flag);

// Label, switch and divider; a flip saves and, when reconnect is set and the tunnel is up,
// reconnects (App::ReconnectToApply). True when flipped.
bool ToggleRow(Ui& ui, const char* label, const char* id, bool& flag, bool reconnect);

}  // namespace velmora::ui
