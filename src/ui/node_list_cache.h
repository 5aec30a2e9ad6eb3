// What the nodes panel keeps between frames so that a long list costs little to draw: per node
// its display name, the lower-cased name the filter searches, its country badge and the name as
// last shortened for its row; the indices the current filter lets through; and the selected
// node's index. Nothing is looked at while the list's change counter and the filter stay as they
// were; then entries are remade only for nodes whose display name changed, the filter result
// only when a name or the filter changed.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "app/records.h"
#include "ui/node_badges.h"

namespace velmora::ui {

struct NodeRowCache {
  std::string label;  // alias, or name when the alias is empty
  std::string url;    // the node's key, whose own name may hold a flag the label lost
  std::string lower;  // ToLower(label)
  CountryBadge badge;
  std::string shown;  // label shortened to shown_width in shown_font
  float shown_width = -1;
  const void* shown_font = nullptr;
};

struct NodeListCache {
  std::vector<NodeRowCache> rows;  // one per node, in list order
  std::vector<int> visible;        // indices of the nodes the filter lets through, in list order
  std::string filter_lower;        // the filter the visible list was made for
  std::string filter_typed;        // that filter as typed
  std::string filter_sub;          // the subscription the visible list shows (empty: all)
  int selected = -1;               // SelectedIndex for selected_url
  std::string selected_url;
  // What the rows were made from: the list's change counter, and its storage (a list replaced
  // whole shows here even where no counter was bumped).
  uint64_t version = 0;
  const Node* data = nullptr;
  bool valid = false;
};

// Brings the cache up to the state's list (whose change counter is version), its selection and
// the filter text (as typed; lower-cased here); with sub_id, only that subscription's nodes.
void RefreshNodeListCache(NodeListCache& cache, const StoredState& state, uint64_t version, std::string_view filter,
                          std::string_view sub_id = {});

// The row's name shortened to width in the current font, remade only when the width or the
// font changed since the last call.
const std::string& ShownName(NodeRowCache& row, float width);

}  // namespace velmora::ui
