// The nodes panel's per-node cache and filter.
#include "ui/node_list_cache.h"

#include <algorithm>

#include "app/node_list.h"
#include "base/text.h"
#include "imgui.h"

namespace velmora::ui {

void RefreshNodeListCache(NodeListCache& cache, const StoredState& state, uint64_t version, std::string_view filter,
                          std::string_view sub_id) {
  const std::vector<Node>& nodes = state.nodes;
  // A cheap test that reads no node. The data pointer is only compared, never followed, so it may
  // outlive the list it came from.
  const bool same_list = cache.valid && cache.version == version && cache.data == nodes.data() &&
                         cache.rows.size() == nodes.size();
  // Done before the early return, since the selection can change while the list stays the same.
  if (!same_list || cache.selected_url != state.selected_url) {
    cache.selected = SelectedIndex(state);
    cache.selected_url = state.selected_url;
  }
  if (same_list && filter == cache.filter_typed && sub_id == cache.filter_sub) return;
  cache.version = version;
  cache.data = nodes.data();
  cache.filter_typed = filter;
  // Rows from kept on hold nothing usable and are always filled, even if a node's label and url
  // are both empty.
  const size_t kept = cache.valid ? std::min(cache.rows.size(), nodes.size()) : 0;
  // A shorter list may alter no remaining row, yet visible could still hold indexes past its end.
  bool changed = !cache.valid || cache.rows.size() != nodes.size();
  cache.rows.resize(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::string& label = NodeLabel(nodes[i]);
    NodeRowCache& row = cache.rows[i];
    if (i < kept && row.label == label && row.url == nodes[i].url) continue;
    row.label = label;
    row.url = nodes[i].url;
    row.lower = ToLower(label);
    row.badge = CountryFromName(label, nodes[i].url);
    row.shown.clear();
    // No real width equals -1, so ShownName shortens the new label on its next call.
    row.shown_width = -1;
    changed = true;
  }
  std::string lower = ToLower(filter);
  // Retyping "NL" as "nl" stops here and keeps the visible rows.
  if (!changed && lower == cache.filter_lower && sub_id == cache.filter_sub) return;
  cache.filter_lower = std::move(lower);
  cache.filter_sub = sub_id;
  cache.visible.clear();
  for (size_t i = 0; i < cache.rows.size(); ++i) {
    if (!sub_id.empty() && nodes[i].sub_id != sub_id) continue;
    if (cache.filter_lower.empty() || cache.rows[i].lower.find(cache.filter_lower) != std::string::npos) {
      // Indexes are stored in list order and serve both nodes and rows.
      cache.visible.push_back(static_cast<int>(i));
    }
  }
  cache.valid = true;
}

const std::string& ShownName(NodeRowCache& row, float width) {
  const void* font = ImGui::GetFont();
  // The font counts because EllipsizeToWidth measures in the current one; the caller must have
  // pushed the font it draws with.
  if (row.shown_width != width || row.shown_font != font) {
    row.shown = EllipsizeToWidth(row.label, width);
    row.shown_width = width;
    row.shown_font = font;
  }
  return row.shown;
}

}  // namespace velmora::ui
