// Small operations on the stored records: language, selection, ordering.
#include "app/records.h"

#include <algorithm>

namespace velmora {

// Reads and changes the selection, orders the list and words its values. The selection is kept as
// a url, so it survives re-sorting; its index is searched for again on each call.
bool IsEnglish(const Settings& settings) { return settings.lang == "en"; }

int32_t SelectedIndex(const StoredState& state) {
  if (state.nodes.empty()) return -1;
  for (size_t i = 0; i < state.nodes.size(); ++i) {
    if (state.nodes[i].url == state.selected_url) return static_cast<int32_t>(i);
  }
  // The fallback is not written back: selected_url keeps its unmatched value.
  return 0;
}

const Node* SelectedNode(const StoredState& state) {
  const int32_t index = SelectedIndex(state);
  // Points into state.nodes, so adding, removing or sorting nodes can invalidate it or leave it on
  // another node.
  return index < 0 ? nullptr : &state.nodes[static_cast<size_t>(index)];
}

void SortNodes(std::vector<Node>& nodes) {
  const auto fav = [](const Node& n) { return n.fav; };
  if (std::is_partitioned(nodes.begin(), nodes.end(), fav)) return;  // already in order
  // Comparing fav alone leaves ties to the stable sort: a, B, c, D with B and D favourites becomes
  // B, D, a, c.
  std::stable_sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.fav && !b.fav; });
}

bool SelectNode(StoredState& state, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= state.nodes.size()) return false;
  state.selected_url = state.nodes[static_cast<size_t>(index)].url;
  return true;
}

std::string PingLabel(int32_t ping) {
  // Tested first because kPingNever is negative too and would otherwise read "OFF".
  if (ping == kPingNever) return "...";
  if (ping < 0) return "OFF";
  return std::to_string(ping) + " ms";
}

}  // namespace velmora
