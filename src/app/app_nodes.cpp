// App's node list operations: the pure list changes of node_list.h plus saving, messages,
// toasts, the screen, latency runs and the tunnel.
#include "app/app.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "app/servers_document.h"
#include "keys/key_list.h"
#include "base/text.h"
#include "net/http_client.h"

namespace velmora {
namespace {

// What the compact document of the list would need at most with keys added as nodes of source.
size_t KeysSizeBound(const KeyList& keys, std::string_view source) {
  size_t bytes = 0;
  for (const auto& [name, url] : keys) bytes += CompactNodeSizeBound(name, "", url, source);
  return bytes;
}

}  // namespace

bool App::RefuseOversizedList(size_t stored_bound) {
  if (stored_bound <= kMaxServersFileBytes) return false;
  // Accepted, the list would be saved in a file the next start refuses (and then set aside).
  import_message = Message(TextId::ListTooLarge, kMaxServersFileBytes >> 20);
  status_text = import_message;
  log.Log(import_message);
  return true;
}

bool App::AdoptSubscriptionName(const std::string& typed) {
  const std::string name = Trim(typed);
  if (name.empty() || !state.sub_name.empty()) return false;
  state.sub_name = name;
  return true;
}

void App::ImportText(std::string text, const std::string& origin, const std::string& sub_name) {
  // One text at a time, the card saying the last one is being read; none before the list is there.
  if (import_busy || list_loading) return;
  std::string t = std::move(text);
  TrimInPlace(t);
  if (t.empty()) {
    import_message = Message(origin == "clipboard" ? TextId::ClipboardEmpty : TextId::NothingEntered);
    return;
  }
  if (IsSubscriptionUrl(t)) {
    StartSubscriptionFetch(t, sub_name);
    return;
  }
  // A pasted text may be as large as a downloaded subscription, no larger.
  if (t.size() > kMaxHttpBodyBytes) {
    import_message = Message(TextId::TextTooLarge, kMaxHttpBodyBytes >> 20);
    return;
  }
  if (t.size() <= kImportAtOnceMaxBytes) {
    FinishImport(ReadKeys(t, false), sub_name);
    return;
  }
  // A long text is read on a worker; the window goes on, the import card saying so, and the
  // keys are added in one step when they arrive. The text goes with the worker and is freed there.
  import_message = Message(TextId::ReadingKeys, (t.size() + (1 << 20) - 1) >> 20);
  status_text = import_message;
  import_busy = true;
  const uint64_t attempt = ++import_attempt_;
  // The worker leaves out the keys the list holds and prepares the list the rest make: for that
  // it takes the list's keys (one copy of their text, as a latency run's start makes).
  std::shared_ptr<const PackedKeys> listed = state.nodes.empty() ? nullptr : PackedKeysOf(state.nodes);
  workers_.Start([app = this, queue = ui_queue, text = std::string(std::move(t)), sub_name, attempt,
                  listed = std::move(listed), version = nodes_version](std::stop_token stop) mutable {
    KeysRead read = ReadKeys(text, true);
    std::string().swap(text);
    PrepareList(read, listed.get(), version);
    listed.reset();
    if (stop.stop_requested()) return;
    // Shared: the queue's tasks are copyable, the prepared snapshot is not.
    queue->Post([app, read = std::make_shared<KeysRead>(std::move(read)), sub_name, attempt]() mutable {
      if (attempt != app->import_attempt_) return;  // a list cleared meanwhile
      app->import_busy = false;
      app->FinishImport(std::move(*read), sub_name);
    });
  });
}

App::KeysRead App::ReadKeys(std::string_view text, bool drop_repeats) {
  KeysRead read;
  read.result = ParseImportText(text);
  if (drop_repeats) DropRepeatedKeys(read.result.keys);
  read.distinct = drop_repeats;
  read.stored_bound = KeysSizeBound(read.result.keys, "manual");
  return read;
}

void App::PrepareList(KeysRead& read, const PackedKeys* listed, uint64_t nodes_version) {
  KeyList& keys = read.result.keys;  // distinct among themselves
  KeysRead::Prepared prepared;
  prepared.listed = listed != nullptr ? listed->size() : 0;
  prepared.nodes_version = nodes_version;
  // The whole list's room is made here, with a place for each of the list's nodes in front, so
  // that the interface thread only moves its nodes in: a fresh buffer of a long list costs more
  // in page faults than the moves.
  prepared.nodes.reserve(prepared.listed + keys.size());
  prepared.nodes.resize(prepared.listed);
  std::unordered_set<std::string_view> listed_keys;
  if (listed != nullptr) {
    listed_keys.reserve(listed->size());
    for (size_t i = 0; i < listed->size(); ++i) listed_keys.insert((*listed)[i]);
  }
  std::vector<Node> added;
  added.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    auto& [name, url] = keys[i];
    if (!listed_keys.empty() && listed_keys.count(url) != 0) {
      prepared.known.emplace_back(i, std::move(keys[i]));
      continue;
    }
    Node node;
    node.name = std::move(name);
    node.url = std::move(url);
    node.source = "manual";
    added.push_back(std::move(node));
  }
  keys.clear();
  prepared.snapshot = std::make_unique<StoreSnapshot>();
  FillSnapshotNodes(*prepared.snapshot, added);
  // The run that follows the add measures the whole list: the list's keys, then the new ones.
  prepared.jobs = std::make_shared<PackedKeys>();
  size_t bytes = listed != nullptr ? listed->text.size() : 0;
  for (const Node& node : added) bytes += node.url.size();
  prepared.jobs->text.reserve(bytes);
  prepared.jobs->ends.reserve(prepared.listed + added.size());
  if (listed != nullptr) {
    prepared.jobs->text = listed->text;
    prepared.jobs->ends = listed->ends;
  }
  for (const Node& node : added) {
    prepared.jobs->text += node.url;
    prepared.jobs->ends.push_back(prepared.jobs->text.size());
  }
  prepared.index = PingIndexOf(*prepared.jobs);
  prepared.nodes.insert(prepared.nodes.end(), std::make_move_iterator(added.begin()),
                        std::make_move_iterator(added.end()));
  read.prepared = std::move(prepared);
}

bool App::TakePreparedList(KeysRead& read) {
  KeysRead::Prepared& prepared = *read.prepared;
  // The list the nodes were prepared for: the same keys in the same order (an empty list is that
  // list whatever happened meanwhile), favourites first, so that the new nodes (unmeasured, no
  // star) stay where they follow the list's and the prepared index and run hold.
  const bool same_list = prepared.listed == 0
                             ? state.nodes.empty()
                             : state.nodes.size() == prepared.listed && nodes_version == prepared.nodes_version &&
                                   std::is_partitioned(state.nodes.begin(), state.nodes.end(),
                                                       [](const Node& n) { return n.fav; });
  if (!same_list || list_loading || prepared.added() == 0) {
    // The keys back in their order, those the list held then too (it may not hold them now).
    auto known = prepared.known.begin();
    for (size_t i = prepared.listed; i < prepared.nodes.size() || known != prepared.known.end();) {
      if (known != prepared.known.end() && known->first == read.result.keys.size()) {
        read.result.keys.push_back(std::move(known->second));
        ++known;
        continue;
      }
      read.result.keys.emplace_back(std::move(prepared.nodes[i].name), std::move(prepared.nodes[i].url));
      ++i;
    }
    read.prepared.reset();
    return false;
  }
  // What InsertManualNodes, SaveState and PingAll would do with these keys. The save's snapshot
  // is the list's nodes as they are now, followed by the worker's part for the new ones.
  std::unique_ptr<StoreSnapshot> snapshot = std::move(prepared.snapshot);
  if (prepared.listed > 0) {
    std::unique_ptr<StoreSnapshot> tail = std::move(snapshot);
    snapshot = writer_->TakeSpare();
    FillSnapshotNodes(*snapshot, state.nodes);
    snapshot->tail = std::move(tail);
    std::move(state.nodes.begin(), state.nodes.end(), prepared.nodes.begin());
    for (size_t i = 0; i < prepared.listed; ++i) prepared.nodes[i].ping = kPingNever;  // measured again
  }
  const size_t first_added = prepared.listed;
  state.nodes.swap(prepared.nodes);
  if (state.sub_url.empty() && (state.expire == kExpireNone || state.expire.empty())) state.expire = kExpireManual;
  if (tunnel_state == TunnelState::Idle) state.selected_url = state.nodes[first_added].url;
  ++nodes_version;
  ping_index_ = std::move(prepared.index);
  ping_index_size_ = state.nodes.size();
  ping_index_version_ = nodes_version;
  SaveSnapshot(std::move(snapshot));
  screen = Screen::kTunnel;
  ++pings_version;
  LaunchPingRun(std::move(prepared.jobs));
  return true;
}

void App::FinishImport(KeysRead read, const std::string& sub_name) {
  ImportResult& result = read.result;
  int added = 0;
  if (read.prepared) {
    if (RefuseOversizedList(CompactSizeBound(state) + read.stored_bound)) return;
    const int count = static_cast<int>(read.prepared->added());
    added = TakePreparedList(read) ? count : AddReadNodes(std::move(result.keys), "", read.stored_bound, read.distinct);
  } else {
    added = AddReadNodes(std::move(result.keys), "", read.stored_bound, read.distinct);
  }
  if (added < 0) return;
  const Message message = result.errors.empty()
                              ? Message(TextId::KeysAddedCount, added)
                              : Message(TextId::KeysAddedWithErrors, added, result.errors.size(), result.errors.front());
  for (const Message& error : result.errors) log.Log(Message(TextId::KeyRejected, error));
  import_message = message;
  if (added > 0) {
    if (AdoptSubscriptionName(sub_name)) SaveState();
    status_text = message;
    ShowToast(Message(TextId::KeysAddedCount, added));
  }
}

int App::AddManualNodes(KeyList keys, const std::string& alias_text) {
  const size_t bound = KeysSizeBound(keys, "manual");
  return AddReadNodes(std::move(keys), alias_text, bound, false);
}

int App::AddReadNodes(KeyList keys, const std::string& alias_text, size_t keys_bound, bool keys_distinct) {
  if (list_loading) return 0;  // the panel offers no adding until the list is there
  if (RefuseOversizedList(CompactSizeBound(state) + keys_bound + 6 * alias_text.size())) return -1;
  const int added =
      InsertManualNodes(state, std::move(keys), alias_text, tunnel_state == TunnelState::Idle, keys_distinct);
  if (added == 0) return 0;
  ++nodes_version;
  SaveState();
  screen = Screen::kTunnel;
  PingAll();
  return added;
}

void App::ChooseNode(const std::string& url) {
  // Read before the loop, because SelectNode can change selected_url and the comparison would then
  // miss the switch.
  const bool changed = url != state.selected_url;
  for (size_t i = 0; i < state.nodes.size(); ++i) {
    if (state.nodes[i].url == url) SelectNode(static_cast<int32_t>(i));
  }
  nodes_open = false;
  if (changed && tunnel_state != TunnelState::Idle) Connect();
}

void App::ToggleFavourite(const std::string& url) {
  for (const bool now_fav : ToggleFavouriteNodes(state, url)) {
    if (now_fav) {
      ShowToast(Message(TextId::AddedToFavorites));
    } else {
      ShowToast(Message(TextId::RemovedFromFavorites));
    }
  }
  ++nodes_version;
  SaveState();
}

void App::RenameNode(const std::string& url, const std::string& text) {
  RenameNodes(state, url, text);
  ++nodes_version;
  SaveState();
}

void App::DeleteNode(const std::string& url) {
  if (url == current_url && tunnel_state != TunnelState::Idle) Disconnect();
  // Kept for the toast's undo: the nodes with their places, and the selection before.
  deleted_.nodes.clear();
  for (size_t i = 0; i < state.nodes.size(); ++i) {
    if (state.nodes[i].url == url) deleted_.nodes.emplace_back(i, state.nodes[i]);
  }
  deleted_.selected_url = state.selected_url;
  RemoveNodes(state, url);
  ++nodes_version;
  SaveState();
  if (state.nodes.empty()) screen = Screen::kImport;
  const Message text(TextId::NodeDeleted);
  ShowToast(text);
  if (toast_text == text && !deleted_.nodes.empty()) {  // not held back by a failed save's toast
    toast_undoes_delete = true;
    toast_until = toast_since + ToastSeconds(Shown(text), true);  // time to reach for the undo
  }
}

void App::UndoDelete() {
  if (deleted_.nodes.empty()) return;
  for (auto& [index, node] : deleted_.nodes) {
    state.nodes.insert(state.nodes.begin() + static_cast<std::ptrdiff_t>(std::min(index, state.nodes.size())),
                       std::move(node));
  }
  state.selected_url = deleted_.selected_url;
  deleted_.nodes.clear();
  ++nodes_version;
  SaveState();
  if (screen == Screen::kImport) screen = Screen::kTunnel;
  ShowToast(Message(TextId::NodeRestored));
}

void App::ResetAll() {
  if (tunnel_state != TunnelState::Idle) Disconnect();
  ClearNodeList(state);
  ++import_attempt_;
  import_busy = false;
  ++nodes_version;
  SaveState();
  ping_generation->fetch_add(1);
  pings_pending = 0;
  DropQuickChecks();
  nodes_open = false;
  import_message = Message(TextId::ListCleared);
  screen = Screen::kImport;
  log.Log(Message(TextId::NodesClearedLog));
}

}  // namespace velmora
