// App's node list operations: the pure list changes of node_list.h plus saving, messages,
// toasts, the screen, latency runs and the tunnel.
#include "app/app.h"

#include "keys/key_list.h"
#include "base/text.h"

namespace velmora {

bool App::AdoptSubscriptionName(const std::string& typed) {
  const std::string name = Trim(typed);
  if (name.empty() || !state.sub_name.empty()) return false;
  state.sub_name = name;
  return true;
}

void App::ImportText(const std::string& text, const std::string& origin, const std::string& sub_name) {
  const std::string t = Trim(text);
  if (t.empty()) {
    import_message = origin == "clipboard" ? "Буфер обмена пуст." : "Пустой ввод.";
    return;
  }
  if (IsSubscriptionUrl(t)) {
    StartSubscriptionFetch(t, sub_name);
    return;
  }
  const ImportResult result = ParseImportText(t);
  const int added = AddManualNodes(result.keys, "");
  std::string message = "Добавлено ключей: " + std::to_string(added);
  if (!result.errors.empty()) {
    message += ", с ошибками: " + std::to_string(result.errors.size()) + " (" + result.errors.front() + ")";
  }
  for (const std::string& error : result.errors) log.Log("Ключ отклонён: " + error);
  import_message = message;
  if (added > 0) {
    if (AdoptSubscriptionName(sub_name)) SaveState();
    status_text = message;
    ShowToast("Добавлено ключей: " + std::to_string(added));
  }
}

int App::AddManualNodes(const KeyList& keys, const std::string& alias_text) {
  const int added = InsertManualNodes(state, keys, alias_text, tunnel_state == TunnelState::Idle);
  if (added == 0) return 0;
  SaveState();
  screen = 1;
  PingAll();
  return added;
}

void App::ApplySubscription(const std::string& url, const std::string& expiry_text, const KeyList& keys) {
  MergeSubscription(state, url, expiry_text, keys);
  SaveState();
  screen = 1;
  PingAll();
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
      ShowToast(IsEnglish() ? "Added to favorites" : "Добавлено в избранное");
    } else {
      ShowToast(IsEnglish() ? "Removed from favorites" : "Убрано из избранного");
    }
  }
  SaveState();
}

void App::RenameNode(const std::string& url, const std::string& text) {
  RenameNodes(state, url, text);
  SaveState();
}

void App::DeleteNode(const std::string& url) {
  if (url == current_url && tunnel_state != TunnelState::Idle) Disconnect();
  RemoveNodes(state, url);
  SaveState();
  if (state.nodes.empty()) screen = 0;
  ShowToast("Узел удалён");
}

void App::ResetAll() {
  if (tunnel_state != TunnelState::Idle) Disconnect();
  ClearNodeList(state);
  SaveState();
  ping_generation->fetch_add(1);
  pings_pending = 0;
  nodes_open = false;
  import_message = IsEnglish() ? "List cleared. To unbind device, remove it on the website."
                               : "Список очищен. Удалить устройство можно в личном кабинете на сайте.";
  screen = 0;
  log.Log(IsEnglish() ? "Nodes cleared." : "Список узлов очищен.");
}

}  // namespace velmora
