// Cards, buttons, modal frame, toast and banner. Cards size themselves to their content: ImGui 1.86
// child windows cannot, so a card is a group drawn over a draw-list channel split, with the
// background filled into the lower channel once the group's height is known.
#include "ui/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "imgui_internal.h"
#include "ui/item_hooks.h"
#include "base/texts.h"
#include "ui/theme.h"

namespace velmora::ui {
namespace {

// These widgets paint with ImGui draw lists and leave the layout, ids and input to ImGui itself.
// The buttons first submit an invisible item and then paint over its rectangle, so the hover and
// click they show belong to the frame being drawn. A card spans two calls: BeginCard narrows the
// window's content region and pushes what it changed, and EndCard pops that, restores the region
// and paints the frame, so the two must be paired in the same window. Two things outlive a call,
// the stack of open cards and the cache of wrapped texts, and both are plain statics for the
// interface thread.
struct OpenCard {
  std::string id;
  ImVec2 start;
  float width = 0;
  ImVec2 padding;
  // The window's two right edges as they were before the card narrowed them; EndCard puts them
  // back.
  float content_max_x = 0;
  float work_max_x = 0;
};

// Cards of the frame being drawn (interface thread only).
std::vector<OpenCard>& CardStack() {
  // EndCard takes the back of this stack without checking it, so it needs a BeginCard before it.
  static std::vector<OpenCard> stack;
  return stack;
}

}  // namespace

// "Save##dialog" gives "Save", and a label that is only an id, such as "##toast", gives an empty
// view. The result points into label and lives no longer than its text.
std::string_view VisibleText(std::string_view label) {
  const size_t hash = label.find("##");
  return hash == std::string_view::npos ? label : label.substr(0, hash);
}

namespace {

// ImGui hands a callback one user pointer, so the string and the caller's own callback travel
// together in this struct. It lives on the stack of InputTextMultilineString, for that one call.
struct StringInput {
  std::string* text;
  ImGuiInputTextCallback callback;
  void* user_data;
};

// The single callback ImGui sees. Resize events are used up here and never reach the caller's
// callback; other events are passed on to it when there is one.
int ResizeString(ImGuiInputTextCallbackData* data) {
  auto* input = static_cast<StringInput*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    // Resizing may move the string's storage, so Buf must be pointed at the new data at once, or
    // ImGui would write to the old block.
    input->text->resize(static_cast<size_t>(data->BufTextLen));
    data->Buf = input->text->data();
    return 0;
  }
  if (!input->callback) return 0;
  // The caller's callback finds its own user_data in the place it expects; the StringInput is put
  // back once it returns.
  data->UserData = input->user_data;
  const int result = input->callback(data);
  data->UserData = input;
  return result;
}

}  // namespace

bool InputTextMultilineString(const char* id, std::string& text, ImVec2 size, ImGuiInputTextFlags flags,
                              ImGuiInputTextCallback callback, void* user_data) {
  StringInput input{&text, callback, user_data};
  // ImGui counts the terminating zero in the buffer size while capacity() leaves it out: a
  // capacity of 15 is passed as 16.
  return ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size, flags | ImGuiInputTextFlags_CallbackResize,
                                   ResizeString, &input);
}

// The outer loop takes the text's own lines, the inner one cuts each into pieces that fit. Because
// start may equal the size, a text ending in a line break gets one last empty round: "a\n" comes
// back as "a\n", and an empty text stays empty.
std::string WrapToWidth(ImFont* font, std::string_view text, float width) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const char* p = text.data() + start;
    const char* line_end = text.data() + end;
    bool first = true;
    // The first round runs even for an empty line, so nothing is appended for it but its line
    // break is still kept below.
    while (first || p < line_end) {
      // Scale 1 measures the font at its own size, so width is in pixels of text drawn at that
      // size.
      const char* cut = p < line_end ? font->CalcWordWrapPositionA(1.0f, p, line_end, width) : line_end;
      if (cut == p && p < line_end) ++cut;  // not even one character fits: take one anyway
      if (!first) out += '\n';
      out.append(p, cut);
      p = cut;
      while (p < line_end && *p == ' ') ++p;  // the blank a line breaks at starts no line
      first = false;
    }
    // The last line leaves before a break is added, so the result never gains a trailing one.
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

void ReadOnlyTextBox(const char* id, const std::string& text, ImVec2 size) {
  // Lines wrap at the box's inner width (the library's text box does not wrap); the wrapped copy
  // is made again only when the text or the width changed.
  struct Wrapped {
    // The unwrapped text of the last call, kept to notice a change; the field text below is the
    // copy ImGui shows.
    std::string source;
    float width = 0;
    std::string text;
  };
  static std::unordered_map<ImGuiID, Wrapped> cache;  // interface thread only
  const ImGuiStyle& style = ImGui::GetStyle();
  // A negative width means a distance from the right edge, as in ImGui: with 400 pixels available,
  // -10 gives 390.
  const float outer = size.x < 0 ? ImGui::GetContentRegionAvail().x + size.x : size.x;
  // Room for the scrollbar is taken off whether or not it shows, so its appearing does not change
  // the wrapping. An outer width of 300 with padding 8 and a scrollbar of 14 leaves 300 - 16 - 14
  // = 270.
  const float width = std::max(1.0f, outer - 2 * style.FramePadding.x - style.ScrollbarSize);
  Wrapped& entry = cache[ImGui::GetID(id)];
  if (entry.width != width || entry.source != text) {
    entry.source = text;
    entry.width = width;
    entry.text = WrapToWidth(ImGui::GetFont(), text, width);
  }
  // Read-only: the library never writes into the buffer.
  ImGui::InputTextMultiline(id, entry.text.data(), entry.text.size() + 1, size, ImGuiInputTextFlags_ReadOnly);
}

namespace {

// Every measure is a share of size. At size 20 the body is 12.4 wide and runs from 9 to 19 below
// the top, and the shackle is an arc of radius 4.4.
void DrawPadlock(ImDrawList* list, ImVec2 at, float size, ImU32 colour) {
  const float w = 0.62f * size, body_top = at.y + 0.45f * size;
  const ImVec2 a(at.x + 0.1f * size, body_top), b(a.x + w, at.y + 0.95f * size);
  list->AddRectFilled(a, b, colour, 0.12f * size);
  // Screen y grows downwards, so the angles from pi to two pi run over the top: a half circle
  // standing on the body's upper edge.
  list->PathArcTo(ImVec2(a.x + w / 2, body_top), 0.22f * size, 3.14159265f, 2 * 3.14159265f, 12);
  list->PathStroke(colour, 0, 0.11f * size);
}

}  // namespace

void LockedNameField(const char* id, const std::string& name) {
  // The padlock is drawn over the blanks that stand in for it.
  std::string shown = "    " + name;
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::BeginDisabled();
  ImGui::InputText(id, shown.data(), shown.size() + 1, ImGuiInputTextFlags_ReadOnly);
  ImGui::EndDisabled();
  // EndDisabled adds no item, so the item rectangle is still that of the text field. Drawing after
  // the field puts the padlock on top of it.
  DrawPadlock(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin() + ImGui::GetStyle().FramePadding, ImGui::GetFontSize(),
              ImGui::GetColorU32(ImGuiCol_TextDisabled));
}

void CenteredText(std::string_view text, ImU32 colour) {
  const float w = TextSize(ImGui::GetFont(), text).x;
  // The cursor is relative to the window: text 100 wide in a window of 400 starts at 150. Text
  // wider than the window starts at 0 instead of left of it.
  ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowWidth() - w) / 2));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void CopyToBuffer(char* buffer, size_t size, std::string_view text) {
  // Without this, size - 1 would wrap round to a huge number and the terminator would be written
  // into a buffer with no room.
  if (size == 0) return;
  size_t n = std::min(text.size(), size - 1);
  // Step back over continuation bytes so that a cut never splits a character.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

ImVec2 TextSize(ImFont* font, std::string_view text) {
  // A wrap width of 0 turns wrapping off. The size is the font's own, the same one AddText draws
  // with, so positions worked out from this result fit what is drawn.
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void AddText(ImDrawList* list, ImFont* font, ImVec2 pos, ImU32 colour, std::string_view text) {
  list->AddText(font, font->FontSize, pos, colour, text.data(), text.data() + text.size());
}

void BeginCard(Ui& ui, const char* id) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  OpenCard card;
  card.id = id;
  card.start = ImGui::GetCursorScreenPos();
  card.width = ImGui::GetContentRegionAvail().x;
  card.padding = ImVec2(ui.U(13), ui.U(12));
  card.content_max_x = window->ContentRegionRect.Max.x;
  card.work_max_x = window->WorkRect.Max.x;
  ImGui::PushID(id);
  // The content is drawn into channel 1 first; channel 0 waits for the background, which must lie
  // beneath it although it is added later.
  window->DrawList->ChannelsSplit(2);
  window->DrawList->ChannelsSetCurrent(1);
  // The content region ends at the card's inner right edge, so widths and wrapping follow it.
  const float inner_right = card.start.x + card.width - card.padding.x;
  window->ContentRegionRect.Max.x = inner_right;
  window->WorkRect.Max.x = inner_right;
  ImGui::SetCursorScreenPos(ImVec2(card.start.x + card.padding.x, card.start.y + card.padding.y));
  ImGui::BeginGroup();
  CardStack().push_back(card);
}

void EndCard(Ui& ui) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The group must be closed before its rectangle is read: EndGroup makes it the last item, and
  // the card's height comes from its bottom edge.
  ImGui::EndGroup();
  const OpenCard card = CardStack().back();
  CardStack().pop_back();
  window->ContentRegionRect.Max.x = card.content_max_x;
  window->WorkRect.Max.x = card.work_max_x;
  const float bottom = ImGui::GetItemRectMax().y + card.padding.y;
  const ImRect rect(card.start, ImVec2(card.start.x + card.width, bottom));
  ImDrawList* list = window->DrawList;
  list->ChannelsSetCurrent(0);
  const float rounding = ui.U(12);
  list->AddRectFilled(rect.Min, rect.Max, WithAlpha(kCardColor, 0.86f), rounding);
  list->AddRect(rect.Min, rect.Max, kBorderColor, rounding, 0, ImGui::GetStyle().ChildBorderSize);
  list->ChannelsMerge();
  // Popped before the card's own id is computed, so that id is made in the scope around the card
  // and not inside it.
  ImGui::PopID();
  // The card takes its place in the layout as one item named by its id.
  ImGui::SetCursorScreenPos(card.start);
  // The cursor went back to the card's corner, so this one step carries the layout past the whole
  // card, padding included.
  ImGui::ItemSize(rect.GetSize());
  // Keyboard navigation would otherwise be able to stop on the card itself as well as on the
  // controls inside it.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  // ItemAdd returns false for a card that is clipped away, and its label is then not reported.
  if (ImGui::ItemAdd(rect, ImGui::GetID(card.id.c_str()))) ReportLastItemLabel(card.id.c_str());
  ImGui::PopItemFlag();
  // ImGui adds its item spacing after the card and again after this dummy. With a spacing of 6 and
  // U(4) at 10 pixels, the next item starts 6 + 4 + 6 = 16 pixels below the card.
  ImGui::Dummy(ImVec2(0, ui.U(4) - ImGui::GetStyle().ItemSpacing.y));
}

void CardHeader(Ui& ui, const char* tag, const char* title) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImFont* small = ui.Small();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 tag_size = TextSize(small, tag);
  const ImVec2 chip(tag_size.x + ui.U(12), tag_size.y + ui.U(4));
  list->AddRectFilled(pos, pos + chip, kChipColor, ui.U(4));
  list->AddRect(pos, pos + chip, kBorderColor, ui.U(4), 0, 1.0f);
  AddText(list, small, pos + ImVec2(ui.U(6), ui.U(2)), kSecondaryTextColor, tag);
  // Draw-list calls do not move the cursor; the dummy claims the chip's space so that the title
  // can follow on the same line.
  ImGui::Dummy(chip);
  ImGui::SameLine(0, ui.U(8));
  ImGui::PushFont(ui.Bold());
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ui.U(1));
  ImGui::TextUnformatted(title);
  ImGui::PopFont();
}

bool BeginModal(const char* id, float width, float scale) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Set in every frame with the pivot at the middle, so the dialog stays centred when its content
  // grows or the viewport changes.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // A height of 0 leaves it to the automatic fit; only the width is fixed.
  ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12 * scale);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18 * scale, 16 * scale));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  const bool open = ImGui::BeginPopupModal(id, nullptr,
                                           ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  // The window has taken these values over by now, so they are dropped at once, open or not, and
  // windows begun inside the dialog do not inherit them.
  ImGui::PopStyleVar(3);
  return open;
}

bool PrimaryButton(Ui& ui, const std::string& label, bool glow, bool enabled) {
  const float w = ImGui::GetContentRegionAvail().x;
  const float h = ui.U(40);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::InvisibleButton(label.c_str(), ImVec2(w, h));
  ReportLastItemLabel(label.c_str());
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  if (!enabled) ImGui::EndDisabled();

  ImDrawList* list = ImGui::GetWindowDrawList();
  const double t = ui.AnimTime();
  // While held, the button is drawn 2 units narrower on the left and right and 1 unit shorter at
  // top and bottom; the area that takes clicks stays as it was.
  const float p = held ? ui.U(2) : 0.0f;
  const ImVec2 a(pos.x + p, pos.y + p / 2), b(pos.x + w - p, pos.y + h - p / 2);
  ImU32 fill = kChipColor;
  if (glow) {
    // Swings between 0.1 and 0.22 about every 2.1 seconds. When AnimTime stands at 0, it rests at
    // 0.16.
    const float c = static_cast<float>((std::sin(3 * t) * 0.5 + 0.5) * 0.12 + 0.1);
    // Three rings, the widest and faintest first: at c = 0.16 their alphas are about 0.05, 0.08
    // and 0.16.
    const float grow[3] = {6, 4, 2}, alpha[3] = {c / 3, c / 2, c}, round[3] = {14, 12, 10};
    for (int i = 0; i < 3; ++i) {
      const ImVec2 g(ui.U(grow[i]), ui.U(grow[i]));
      list->AddRect(a - g, b + g, ui.AccentU32(alpha[i]), ui.U(round[i]), 0, ui.U(2));
    }
    if (enabled) fill = ui.AccentU32(1);
  } else if (hovered && enabled) {
    fill = ui.AccentU32(1);
  }
  if (!enabled) fill = WithAlpha(kChipColor, 153);
  list->AddRectFilled(a, b, fill, ui.U(8));
  list->AddRect(a, b, enabled ? ui.AccentU32(1) : kBorderColor, ui.U(8), 0, 1.0f);

  // A slanted light band sweeps across the button once every 4.5 seconds.
  const float phase = static_cast<float>(std::fmod(t, 4.5) / 4.5);
  if (enabled && phase > 0.65f) {
    // The band starts 1.2 widths left of the button and ends 1.6 widths right of its left edge,
    // within the last 35% of the period. At phase 0.825 it is halfway, at a.x + 0.2 w. The clip
    // rectangle keeps the rest out of sight.
    const float x0 = (phase - 0.65f) / 0.35f * 2.8f * w + (a.x - 1.2f * w);
    list->PushClipRect(a, b, true);
    list->AddQuadFilled(ImVec2(x0 + ui.U(14), a.y), ImVec2(x0 + 0.3f * w + ui.U(14), a.y), ImVec2(x0 + 0.3f * w, b.y),
                        ImVec2(x0, b.y), IM_COL32(255, 255, 255, 22));
    list->PopClipRect();
  }

  ImFont* bold = ui.Bold();
  const std::string_view text = VisibleText(label);
  const ImVec2 size = TextSize(bold, text);
  // On an accent fill the label takes the colour that reads on it (a light accent: dark text).
  const ImU32 on_fill =
      fill == ui.AccentU32(1) ? LabelColourOn(ImGui::ColorConvertFloat4ToU32(ui.Accent(1))) : kPrimaryTextColor;
  AddText(list, bold, ImVec2((a.x + b.x - size.x) / 2, (a.y + b.y - size.y) / 2), enabled ? on_fill : kMutedTextColor,
          text);
  return clicked && enabled;
}

bool SecondaryButton(Ui& ui, const std::string& label, float width, bool selected, bool enabled) {
  const float w = width > 0 ? width : ImGui::GetContentRegionAvail().x;
  const float h = ui.U(30);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::InvisibleButton(label.c_str(), ImVec2(w, h));
  ReportLastItemLabel(label.c_str());
  const bool hovered = ImGui::IsItemHovered();
  if (!enabled) ImGui::EndDisabled();

  // Only the drawing rises on hover. If the clickable area rose too, a pointer on the lowest edge
  // would lose the button and make it flicker.
  const float lift = (hovered && enabled) ? ui.U(1) : 0.0f;
  const ImVec2 a(pos.x, pos.y - lift), b(pos.x + w, pos.y + h - lift);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(a, b, (selected && hovered) ? ui.AccentU32(1) : kChipColor, ui.U(6));
  // A selected button keeps the accent border without hover, but loses it when disabled.
  list->AddRect(a, b, (enabled && (hovered || selected)) ? ui.AccentU32(1) : kBorderColor, ui.U(6), 0, 1.0f);
  ImU32 colour;
  if (!enabled) {
    colour = kMutedTextColor;
  } else if (selected) {
    colour = hovered ? LabelColourOn(ImGui::ColorConvertFloat4ToU32(ui.Accent(1))) : ui.AccentU32(1);
  } else {
    colour = hovered ? kPrimaryTextColor : kSecondaryLabelColor;
  }
  ImFont* small = ui.Small();
  const std::string_view text = VisibleText(label);
  const ImVec2 size = TextSize(small, text);
  AddText(list, small, ImVec2((a.x + b.x - size.x) / 2, (a.y + b.y - size.y) / 2), colour, text);
  return clicked && enabled;
}

void DrawToast(Ui& ui) {
  App& app = ui.app;
  const double now = app.UiNow();
  // The toast is drawn for 0.3 seconds past toast_until, the time its fade-out takes.
  if (app.toast_text.empty() || now > app.toast_until + 0.3) return;
  // 1 until toast_until, 0.5 at 0.15 seconds after it, 0 at 0.3. The fade-in below takes a quarter
  // of a second, and the smaller of the two wins.
  const float fade_out = static_cast<float>(std::clamp((app.toast_until + 0.3 - now) / 0.3, 0.0, 1.0));
  const float fade_in = static_cast<float>(std::clamp((now - app.toast_since) * 4, 0.0, 1.0));
  const float a = std::min(fade_in, fade_out);
  // Requiring the desktop here is what lets the click handler below use it without another check.
  // When a toast offers both commands, undo is the one shown and run.
  const bool copyable = !app.toast_copy.empty() && ui.services.desktop != nullptr;
  const bool undoable = app.toast_undoes_delete;
  const bool clickable = copyable || undoable;
  ImFont* small = ui.Small();
  // Wrapped to the window's width less a margin on each side, so that no part of it is cut off.
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 pad(ui.U(14), ui.U(6));
  // With one pixel per unit and a display 1000 wide, 1000 - 32 - 28 = 940 remain for the text.
  const float wrap = std::max(ui.U(40), display.x - 2 * ui.U(16) - 2 * pad.x);
  const std::string shown = app.toast_text.Render(ui.English());
  const std::string_view text = shown;
  const ImVec2 text_size =
      small->CalcTextSizeA(small->FontSize, FLT_MAX, wrap, text.data(), text.data() + text.size());
  const char* hint = Tr(undoable ? TextId::ToastClickToUndo : TextId::ToastClickToCopy, ui.English());
  const ImVec2 hint_size = clickable ? TextSize(small, hint) : ImVec2(0, 0);
  const float w = std::max(text_size.x, hint_size.x) + 2 * pad.x;
  const float h = text_size.y + hint_size.y + 2 * pad.y;
  const float left = (display.x - w) / 2;
  // The toast slides up 20 units as it fades in and comes to rest with its lower edge 32 units
  // above the window's bottom.
  const float top = display.y - ui.U(32) - h + ui.U(20) * (1 - fade_in);
  // A low toast gets fully round ends; a taller one stops at 14 units.
  const float rounding = std::min(h / 2, ui.U(14));
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const int alpha = static_cast<int>(a * 255);
  list->AddRectFilled(ImVec2(left, top), ImVec2(left + w, top + h), WithAlpha(kChipColor, alpha), rounding);
  list->AddRect(ImVec2(left, top), ImVec2(left + w, top + h), ui.AccentU32(a), rounding, 0, 1.0f);
  // The wrap width must be the one used for measuring, or the lines would break elsewhere and not
  // fit the box.
  list->AddText(small, small->FontSize, ImVec2(left + pad.x, top + pad.y), WithAlpha(kPrimaryTextColor, alpha),
                text.data(), text.data() + text.size(), wrap);
  if (!clickable) return;
  AddText(list, small, ImVec2(left + pad.x, top + pad.y + text_size.y), WithAlpha(kMutedTextColor, alpha), hint);
  // A toast with a command takes clicks: a small window of its own over it, above the screens.
  ImGui::SetNextWindowPos(ImVec2(left, top));
  ImGui::SetNextWindowSize(ImVec2(w, h));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
  if (ImGui::Begin("##toast_window", nullptr, flags)) {
    if (ImGui::InvisibleButton("##toast", ImVec2(w, h))) {
      if (undoable) {
        app.UndoDelete();
      } else {
        const std::string copy = app.toast_copy;
        // The confirmation appears only when the clipboard accepted the text.
        if (ui.services.desktop->SetClipboardText(copy)) app.ShowToast(Message(TextId::CommandCopied));
      }
    }
    ReportLastItemLabel("##toast");
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  // ImGui wants End after every Begin, also when Begin returned false, so it stands outside the
  // if.
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void DrawBanner(Ui& ui, float height, bool cover, float rounding) {
  const float w = ImGui::GetContentRegionAvail().x;
  const float h = height;
  // Nothing can be drawn without an area, and h is a divisor below.
  if (w <= 0 || h <= 0) return;
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + w, a.y + h);
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The dark ground stays visible when there is no picture.
  list->AddRectFilled(a, b, IM_COL32(0x14, 0x14, 0x14, 0xFF), rounding);
  const Picture frame = ui.WelcomeFrame(ui.AnimTime());
  if (frame.texture && frame.width > 0 && frame.height > 0) {
    ImVec2 uv0(0, 0), uv1(1, 1);
    // Without cover the whole picture is stretched to the frame; with it, the texture coordinates
    // cut out a part of the frame's proportions.
    if (cover) {
      const float pa = static_cast<float>(frame.width) / static_cast<float>(frame.height);
      const float fb = w / h;
      if (pa > fb) {
        // A wider picture loses the same on both sides: ratio 2 in a square frame shows 0.25 to
        // 0.75 of its width.
        uv0.x = (1 - fb / pa) / 2;
        uv1.x = uv0.x + fb / pa;
      } else {
        // A taller picture is cut mostly at the bottom: a square one in a frame of ratio 2 shows
        // 0.175 to 0.675 of its height.
        uv0.y = (1 - pa / fb) * 0.35f;
        uv1.y = uv0.y + pa / fb;
      }
    }
    list->AddImageRounded(frame.texture, a, b, uv0, uv1, IM_COL32_WHITE, rounding);
  }
  list->AddRect(a, b, ui.AccentU32(0.4f), rounding, 0, 1.0f);
  ImGui::Dummy(ImVec2(w, h));
}

}  // namespace velmora::ui
