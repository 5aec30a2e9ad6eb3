// The four hook functions Dear ImGui calls when compiled with IMGUI_ENABLE_TEST_ENGINE, forwarding
// to the sink attached to the context (kept in the context's TestEngine slot).
#include "ui/item_hooks.h"

#include <cstdarg>
#include <cstdio>

namespace velmora::ui {
namespace {

// A null context and a context without a sink both give null, so each hook needs one test only.
// The slot is untyped: the cast holds because AttachItemSink stores an ItemSink pointer there.
ItemSink* SinkOf(ImGuiContext* ctx) { return ctx ? static_cast<ItemSink*>(ctx->TestEngine) : nullptr; }

}  // namespace

void AttachItemSink(ImGuiContext* ctx, ItemSink* sink) {
  if (!ctx) return;
  ctx->TestEngine = sink;
  // The flag follows the pointer, so detaching with null also stops the item reports.
  ctx->TestEngineHookItems = sink != nullptr;
}

void ReportLastItemLabel(const char* label) {
  ImGuiContext& g = *GImGui;
  // The macro expands to code that uses a local named g, so the variable must keep that name. An
  // item without an id cannot be looked up and is skipped.
  if (g.LastItemData.ID != 0) IMGUI_TEST_ENGINE_ITEM_INFO(g.LastItemData.ID, label, g.LastItemData.StatusFlags);
}

void ReportItemLabel(ImGuiID id, const char* label) {
  ImGuiContext& g = *GImGui;
  // Flags are 0 because the last item's flags may belong to another widget.
  if (id != 0) IMGUI_TEST_ENGINE_ITEM_INFO(id, label, 0);
}

}  // namespace velmora::ui

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, const ImRect& bb, ImGuiID id) {
  if (velmora::ui::ItemSink* sink = velmora::ui::SinkOf(ctx)) sink->ItemAdd(id, bb);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
  if (velmora::ui::ItemSink* sink = velmora::ui::SinkOf(ctx)) sink->ItemInfo(id, label ? label : "", flags);
}

void ImGuiTestEngineHook_Log(ImGuiContext* ctx, const char* fmt, ...) {
  velmora::ui::ItemSink* sink = velmora::ui::SinkOf(ctx);
  if (!sink) return;
  char text[512];
  va_list args;
  va_start(args, fmt);
  // A message longer than 511 bytes is cut, still null-terminated.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  sink->Log(text);
}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext* ctx, ImGuiID id) {
  velmora::ui::ItemSink* sink = velmora::ui::SinkOf(ctx);
  return sink ? sink->FindLabel(id) : nullptr;
}
