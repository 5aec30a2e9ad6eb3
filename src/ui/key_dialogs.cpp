// The dialogs that change the node list: manual key input (keys or a subscription link typed or
// pasted, with a live summary of what would be added), renaming a node, and the reset that
// clears the list, which can be confirmed only after five seconds of reading.
#include <cfloat>
#include <cmath>

#include "base/text.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "keys/key_list.h"
#include "ui/dialog_frame.h"
#include "ui/root.h"
#include "base/texts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

constexpr ImU32 kInfoColour = IM_COL32(153, 153, 166, 255);    // (0.60, 0.60, 0.65)
constexpr ImU32 kResultColour = IM_COL32(247, 112, 112, 255);  // (0.97, 0.44, 0.44)

// The summary under the key box: how many keys the text holds and how many were refused, or
// that a subscription link will be downloaded.
std::string ManualSummary(std::string_view t, bool keys_mode, bool en) {
  if (t.empty()) return "";
  if (!keys_mode) return Tr(TextId::SubscriptionDetected, en);
  // A long text is not read on every edit: adding it reads it on a worker.
  if (t.size() > kImportAtOnceMaxBytes) return Message(TextId::KeysReadWhenAdded, (t.size() + (1 << 20) - 1) >> 20).Render(en);
  const ImportResult r = ParseImportText(t);
  std::string info = Tr(TextId::KeysParsed, en) + std::to_string(r.keys.size());
  if (!r.errors.empty()) info += Tr(TextId::ParsedErrors, en) + std::to_string(r.errors.size());
  return info;
}

// ADD with a key text: true when the dialog is done and closes.
bool AddManualKeys(Ui& ui, std::string_view t) {
  App& app = ui.app;
  const bool en = ui.English();
  if (t.size() > kImportAtOnceMaxBytes) {
    // Read on a worker as a pasted text is; the toast and the status line say what was added.
    // While another long text is being read, the dialog keeps this one and says so.
    if (app.import_busy) {
      ui.manual_result = app.import_message.Render(en);
      return false;
    }
    // The dialog's own text goes (ImportText trims it as t is trimmed): a long one is not copied.
    app.ImportText(std::move(ui.manual_keys_text), "manual", "");
    ui.manual_keys_text.clear();
    return true;
  }
  const ImportResult r = ParseImportText(t);
  const int added = app.AddManualNodes(r.keys, ui.manual_name);
  if (added < 0) {  // the list would be too large to keep: nothing was added
    ui.manual_result = app.import_message.Render(en);
    return false;
  }
  for (const Message& error : r.errors) app.log.Log(Message(TextId::KeyRejected, error));
  const Message added_text(TextId::KeysAddedCount, added);
  const int duplicates = static_cast<int>(r.keys.size()) - added;
  // Done when every key went in; keys already listed or refused are reported in the dialog.
  if (added > 0 && duplicates == 0 && r.errors.empty()) {
    app.ShowToast(added_text);
    app.status_text = Message(TextId::Sentence, added_text);
    ui.manual_keys_text.clear();
    return true;
  }
  ui.manual_result = Tr(TextId::AddedPrefix, en) + std::to_string(added);
  if (duplicates > 0) ui.manual_result += Tr(TextId::DuplicatesPrefix, en) + std::to_string(duplicates);
  for (size_t i = 0; i < r.errors.size() && i < 5; ++i) ui.manual_result += "\n• " + r.errors[i].Render(en);
  if (added >= 1) app.ShowToast(added_text);
  return false;
}

// ADD with a subscription link: a name typed while the subscription has none becomes its name
// once the download brings nodes.
void AddSubscription(Ui& ui, std::string_view url) {
  ui.app.StartSubscriptionFetch(std::string(url), ui.manual_name);
  ui.manual_keys_text.clear();
}

void PasteIntoKeys(Ui& ui) {
  const std::string clip = ui.services.desktop ? ui.services.desktop->GetClipboardText() : std::string();
  std::string& text = ui.manual_keys_text;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += clip;
  ui.manual_info.clear();
}

// Puts the cursor after the text the first time the box is active after opening, so that typing
// continues the kept text instead of starting it.
int CursorToEndOnce(ImGuiInputTextCallbackData* data) {
  bool* pending = static_cast<bool*>(data->UserData);
  if (*pending) {
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    *pending = false;
  }
  return 0;
}

// The interface library keeps the last text its box edited (four bytes per character) and the
// last clipboard text it read until another one comes; after a long paste that is tens of
// megabytes. Freed only while the box is not active: activating it again fills them afresh.
void ReleaseTextCopies(Ui& ui) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (!ui.manual_release_copies || (g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID)) return;
  g.InputTextState.ClearFreeMemory();
  g.ClipboardHandlerData.clear();
  ui.manual_release_copies = false;
}

}  // namespace

void DrawManualKeysDialog(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  ReleaseTextCopies(ui);
  if (ui.manual_keys_requested) {
    ui.manual_result.clear();
    ui.manual_info.clear();
    ui.manual_name[0] = '\0';
  }
  const float width = ImGui::GetMainViewport()->Size.x - ui.U(30);
  if (!BeginDialog(ui, ui.manual_keys_requested, "##manualkeys", width)) return;
  if (EscapeClosesDialog()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  DialogTitle(ui, Tr(TextId::ManualTitle, en), kPrimaryTextColor, false);
  DialogText(ui, Tr(TextId::ManualHelp, en), kSecondaryTextColor);
  ImGui::Dummy(ImVec2(0, ui.U(4)));

  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ui.U(6));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  if (ImGui::IsWindowAppearing()) {
    ImGui::SetKeyboardFocusHere();
    ui.manual_cursor_to_end = true;
  }
  const bool edited = InputTextMultilineString("##keys", ui.manual_keys_text, ImVec2(-FLT_MIN, ui.U(170)),
                                               ImGuiInputTextFlags_CallbackAlways, CursorToEndOnce,
                                               &ui.manual_cursor_to_end);
  // A view of the text without its surrounding blanks: a pasted text may be megabytes long, and
  // this runs every frame.
  const std::string_view t = TrimmedView(ui.manual_keys_text);
  const bool keys_mode = !IsSubscriptionUrl(t);
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (keys_mode) {
    ImGui::InputTextWithHint("##alias", Tr(TextId::ManualAliasHint, en), ui.manual_name, sizeof ui.manual_name);
  } else if (!app.state.sub_name.empty()) {
    LockedNameField("##alias_locked", app.state.sub_name);
  } else {
    ImGui::InputTextWithHint("##alias", Tr(TextId::ManualSubNameHint, en), ui.manual_name, sizeof ui.manual_name);
  }
  ImGui::PopStyleVar(2);

  if (edited || (ui.manual_info.empty() && !t.empty())) {
    ui.manual_info = ManualSummary(t, keys_mode, en);
    ui.manual_result.clear();
  }
  ImGui::PushFont(ui.Small());
  if (!ui.manual_info.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kInfoColour);
    ImGui::TextUnformatted(ui.manual_info.c_str());
    ImGui::PopStyleColor();
  }
  if (!ui.manual_result.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kResultColour);
    ImGui::TextWrapped("%s", ui.manual_result.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, ui.U(4)));

  const float w = (ImGui::GetContentRegionAvail().x - ui.U(24)) / 4;
  bool close = false;
  if (SecondaryButton(ui, Label(TextId::AddButton, en, "##addm"), w, true, !t.empty())) {
    if (keys_mode) {
      close = AddManualKeys(ui, t);
    } else {
      AddSubscription(ui, t);
      close = true;
    }
    ui.manual_release_copies = close;
  }
  ImGui::SameLine(0, ui.U(8));
  if (SecondaryButton(ui, Label(TextId::PasteShort, en, "##pastem"), w, false, true)) PasteIntoKeys(ui);
  ImGui::SameLine(0, ui.U(8));
  // A QR picture instead: the dialog gives way to the picture dialog, whose key is imported.
  if (SecondaryButton(ui, Label(TextId::QrShort, en, "##qrm"), w, false,
                      ui.services.desktop != nullptr && !ui.qr_job.Busy())) {
    ui.image_picker.Open(*ui.services.desktop, en, {});
    close = true;
  }
  ImGui::SameLine(0, ui.U(8));
  if (SecondaryButton(ui, Label(TextId::CancelButton, en, "##cancelm"), w, false, true)) close = true;
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void DrawRenameNodeDialog(Ui& ui) {
  const bool en = ui.English();
  if (!BeginDialog(ui, ui.rename_requested, "##rename", ui.U(340))) return;
  if (EscapeClosesDialog()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  DialogTitle(ui, Tr(TextId::RenameTitle, en), kPrimaryTextColor, false);
  DialogText(ui, Tr(TextId::RenameHelp, en), ImGui::GetColorU32(ImGuiCol_TextDisabled));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (ImGui::IsWindowAppearing()) {
    ImGui::SetKeyboardFocusHere();
    ui.rename_shown = ui.rename_input;
  }
  // A growing string: a name of any length is edited whole, never cut to a buffer's size.
  const bool enter = ImGui::InputText("##renamebuf", &ui.rename_input, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0, ui.U(4)));
  const int clicked = ButtonPair(ui, Label(TextId::SaveButton, en, "##saveren"), true,
                                 Label(TextId::CancelButton, en, "##cancelren"));
  if (enter || clicked == 1) {
    // Only what the user changed is stored: the name as shown stays the node's own.
    if (ui.rename_input != ui.rename_shown) ui.app.RenameNode(ui.rename_url, ui.rename_input);
    ImGui::CloseCurrentPopup();
  } else if (clicked == 2) {
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void DrawResetDialog(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  if (!BeginDialog(ui, ui.reset_requested, "##reset", ui.U(320))) return;
  if (EscapeClosesDialog()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  DialogTitle(ui, Tr(TextId::ResetTitle, en), kPrimaryTextColor, true);
  ImGui::Dummy(ImVec2(0, ui.U(2)));
  DialogText(ui, Tr(TextId::ResetText, en), kSecondaryTextColor);
  ImGui::Dummy(ImVec2(0, ui.U(8)));
  const int left = 5 - static_cast<int>(std::trunc(app.UiNow() - ui.reset_requested_at));
  std::string yes;
  if (left > 0) {
    yes = Tr(TextId::YesCountdownPrefix, en) + std::to_string(left) + Tr(TextId::YesCountdownSuffix, en) + "##yes";
  } else {
    yes = Label(TextId::YesButton, en, "##yes");
  }
  const int clicked = ButtonPair(ui, yes, left <= 0, Label(TextId::NoButton, en, "##no"));
  if (clicked == 1) app.ResetAll();
  if (clicked != 0) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace velmora::ui
