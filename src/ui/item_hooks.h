// Item hooks of Dear ImGui: the library reports every item it lays out (its rectangle, and for
// labelled widgets the full "text##id" label) to whoever listens. Nobody listens in the product;
// the headless UI tests attach a sink to find widgets by id and click them.
#pragma once
#include "imgui.h"
#include "imgui_internal.h"

namespace velmora::ui {

// Receives the items of one ImGui context. Called on the interface thread inside the frame.
class ItemSink {
 public:
  virtual ~ItemSink() = default;
  // An item took a place: its rectangle in screen pixels (reported even when clipped away).
  virtual void ItemAdd(ImGuiID id, const ImRect& rect) = 0;
  // A labelled widget was drawn: its whole label, "##id" suffix included, and status flags.
  virtual void ItemInfo(ImGuiID id, const char* label, ImGuiItemStatusFlags flags) = 0;
  virtual void Log(const char* text) { (void)text; }
  // The label last seen for id, or null (ImGui's own debug tools ask for it).
  virtual const char* FindLabel(ImGuiID id) { (void)id; return nullptr; }
};

// Attaches sink to ctx (null detaches). While no sink is attached the hooks are switched off and
// cost ImGui one flag test per item.
void AttachItemSink(ImGuiContext* ctx, ItemSink* sink);

// Our own widgets are drawn on an invisible button, which ImGui reports without a label: this
// reports the label of the last item, so they are found by "##id" like ImGui's own widgets.
void ReportLastItemLabel(const char* label);
// The same for an item known by its id (a combo box, whose popup is the last thing drawn when it
// is open).
void ReportItemLabel(ImGuiID id, const char* label);

}  // namespace velmora::ui
