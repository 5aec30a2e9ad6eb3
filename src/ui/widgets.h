// The drawing primitives every screen and dialog is built from: cards, card headers, the modal
// frame, the two button kinds, the toast and the welcome banner. Labels may carry an "##id"
// suffix; only the text before it is drawn, the whole label is the widget's id.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "imgui.h"
#include "ui/ui.h"

namespace velmora::ui {

// Frames a card: full available width, height of its content. Cards do not nest.
void BeginCard(Ui& ui, const char* id);
void EndCard(Ui& ui);
// The card's first line: a bracketed tag chip ("[TUNNEL]") and the title in bold.
void CardHeader(Ui& ui, const char* tag, const char* title);

// Opens the frame of a modal popup centred on the viewport; true while it is open, and the caller
// then draws the content and calls ImGui::EndPopup().
bool BeginModal(const char* id, float width, float scale);

// The large action button, full width; true on the frame it is clicked while enabled.
bool PrimaryButton(Ui& ui, const std::string& label, bool glow, bool enabled);
// The small outlined button; width <= 0 spans the available width.
bool SecondaryButton(Ui& ui, const std::string& label, float width, bool selected, bool enabled);

// Draws the toast of App (ShowToast); Render calls it last in every frame.
void DrawToast(Ui& ui);

// The welcome animation in a rounded frame of the available width; cover crops the picture to
// the frame keeping more of its top.
void DrawBanner(Ui& ui, float height, bool cover, float rounding);

// A multi-line text box on a growable string; true in the frame the text was edited.
// flags may add callbacks, which then get callback with user_data (the growth is handled here).
bool InputTextMultilineString(const char* id, std::string& text, ImVec2 size, ImGuiInputTextFlags flags = 0,
                              ImGuiInputTextCallback callback = nullptr, void* user_data = nullptr);
// The subscription's name, fixed: a disabled read-only field of the available width whose text
// starts with a drawn padlock (the lock sign lies beyond the fonts' glyphs).
void LockedNameField(const char* id, const std::string& name);
// text with line breaks added where a line would be wider than width in font (at blanks where it
// can, else inside a word); the text's own line breaks are kept.
std::string WrapToWidth(ImFont* font, std::string_view text, float width);
// A read-only multi-line box showing text, its lines wrapped to the box's width.
void ReadOnlyTextBox(const char* id, const std::string& text, ImVec2 size);
// text centred in the current window's width, in colour.
void CenteredText(std::string_view text, ImU32 colour);

// Copies text into a zero-terminated buffer of size bytes, cut at a UTF-8 character boundary
// when it does not fit.
void CopyToBuffer(char* buffer, size_t size, std::string_view text);

// Text helpers for draw lists.
std::string_view VisibleText(std::string_view label);  // up to "##"
ImVec2 TextSize(ImFont* font, std::string_view text);
void AddText(ImDrawList* list, ImFont* font, ImVec2 pos, ImU32 colour, std::string_view text);

}  // namespace velmora::ui
