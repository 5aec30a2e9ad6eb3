// App's node list operations: the pure list changes of node_list.h plus saving, messages,
// toasts, the screen, latency runs and the tunnel.
#include "app/app.h"

#include <algorithm>

#include "app/servers_document.h"
#include "keys/key_list.h"
#include "base/text.h"
#include "net/http_client.h"

namespace velmora {
namespace {

// A text up to this size is read at once (a few milliseconds); a longer one on a worker.
constexpr size_t kImportHereMaxBytes = 256 << 10;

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

void App::ImportText(const std::string& text, const std::string& origin, const std::string& sub_name) {
  // One text at a time, the card saying the last one is being read; none before the list is there.
  if (import_busy || list_loading) return;
  std::string t = Trim(text);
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
  if (t.size() <= kImportHereMaxBytes) {
    FinishImport(ParseImportText(t), sub_name);
    return;
  }
  // A long text is read on a worker; the window goes on, the import card saying so, and the
  // keys are added in one step when they arrive. The text goes with the worker and is freed there.
  import_message = Message(TextId::ReadingKeys, (t.size() + (1 << 20) - 1) >> 20);
  status_text = import_message;
  import_busy = true;
  const uint64_t attempt = ++import_attempt_;
  workers_.Start([app = this, queue = ui_queue, text = std::string(std::move(t)), sub_name, attempt](std::stop_token stop) mutable {
    ImportResult result = ParseImportText(text);
    std::string().swap(text);
    if (stop.stop_requested()) return;
    queue->Post([app, result = std::move(result), sub_name, attempt]() mutable {
      if (attempt != app->import_attempt_) return;  // a list cleared meanwhile
      app->import_busy = false;
      app->FinishImport(std::move(result), sub_name);
    });
  });
}

void App::FinishImport(ImportResult result, const std::string& sub_name) {
  const int added = AddManualNodes(std::move(result.keys), "");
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
  if (list_loading) return 0;  // the panel offers no adding until the list is there
  if (RefuseOversizedList(CompactSizeBound(state) + KeysSizeBound(keys, "manual") + 6 * alias_text.size())) return -1;
  const int added = InsertManualNodes(state, std::move(keys), alias_text, tunnel_state == TunnelState::Idle);
  if (added == 0) return 0;
  ++nodes_version;
  SaveState();
  screen = Screen::kTunnel;
  PingAll();
  return added;
}

void App::ChooseNode(const std::string& url) {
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
  nodes_open = false;
  import_message = Message(TextId::ListCleared);
  screen = Screen::kImport;
  log.Log(Message(TextId::NodesClearedLog));
}

}  // namespace velmora
