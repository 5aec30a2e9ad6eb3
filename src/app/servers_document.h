// servers.json's text, written straight from the records without building a JSON tree first,
// and the packed snapshot of the list that the interface thread hands to the writer thread: its
// strings back to back in one buffer, so that taking it costs little more than copying the bytes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/records.h"

namespace velmora {

struct StoreSnapshot {
  // The node list's strings, per node name, alias, url, source and subscription id, back to back.
  struct Entry {
    uint32_t name_size = 0, alias_size = 0, url_size = 0, source_size = 0, sub_size = 0;
    int32_t ping = kPingNever;
    bool fav = false;
  };
  StoredState header;  // every stored field but the nodes (its nodes stay empty)
  std::unique_ptr<char[]> text;
  size_t text_size = 0;
  size_t text_capacity = 0;
  std::vector<Entry> entries;
  // The nodes that follow these in the list, when a worker filled them (keys added to a long
  // list); its header is unused. Filling the nodes drops it.
  std::unique_ptr<StoreSnapshot> tail;
};

// Fills snapshot with state, reusing its buffers when they are large enough (a fresh buffer of a
// long list costs more in page faults than the copy itself).
void FillSnapshot(StoreSnapshot& snapshot, const StoredState& state);
// Its two parts: every stored field but the nodes, and the nodes (which a worker may fill for a
// list the interface thread takes whole).
void FillSnapshotHeader(StoreSnapshot& snapshot, const StoredState& state);
void FillSnapshotNodes(StoreSnapshot& snapshot, const std::vector<Node>& nodes);
StoreSnapshot SnapshotOf(const StoredState& state);

// The document: indented, the layout of SerializeServers (indent 2, keys in byte order, raw
// UTF-8, no final newline), or compact, the file's layout: the same document without the white
// space and with the node list as the last member, so that everything else (the settings a first
// frame needs) comes before it. Both read back the same way, by this client and by older ones.
std::string DocumentText(const StoreSnapshot& snapshot, bool indented);

// At least as many bytes as the node takes in the compact document (with its comma), computed
// without writing it; and the same for the whole state.
size_t CompactSizeBound(const Node& node);
size_t CompactNodeSizeBound(std::string_view name, std::string_view alias, std::string_view url, std::string_view source,
                            std::string_view sub_id = {});
size_t CompactSizeBound(const StoredState& state);

}  // namespace velmora
