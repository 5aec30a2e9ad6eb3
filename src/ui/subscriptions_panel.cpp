// The subscriptions panel: one card per provider over the nodes panel (name, usage bar in binary
// units, days left, last update, last error) with refresh, edit, remove and "show its nodes", and
// the dialogs that add one (with the exact headers its first request will send, read-only),
// edit its name, interval and header mode, and remove it with its nodes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/subscriptions.h"
#include "base/text.h"
#include "base/texts.h"
#include "imgui_internal.h"
#include "net/subscription.h"
#include "platform/clock.h"
#include "ui/dialog_frame.h"
#include "ui/item_hooks.h"
#include "ui/root.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoSavedSettings;
constexpr ImU32 kErrorColor = IM_COL32(0xF8, 0x71, 0x71, 0xFF);
const char* const kModes[] = {kHeadersFull, kHeadersAnonymous, kHeadersOff};
constexpr TextId kModeLabels[] = {TextId::HeadersFull, TextId::HeadersAnonymous, TextId::HeadersOff};

int ModeIndex(const std::string& mode) {
  for (int i = 0; i < 3; ++i) {
    if (mode == kModes[i]) return i;
  }
  return 0;
}

void SmallText(Ui& ui, const std::string& text, ImU32 colour) {
  ImGui::PushFont(ui.Small());
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The usage bar: used / total filled in the accent (the warning colour when running out), the
// figures beside it.
void UsageBar(Ui& ui, const Subscription& sub, bool running_out) {
  const bool en = ui.English();
  const int64_t used = UsedBytes(sub);
  std::string text;
  float fraction = 0;
  if (sub.total > 0 && used >= 0) {
    fraction = std::clamp(static_cast<float>(static_cast<double>(used) / static_cast<double>(sub.total)), 0.0f, 1.0f);
    text = Message(TextId::SubUsage, BytesText(used, en), BytesText(sub.total, en)).Render(en);
  } else if (used >= 0) {
    text = Message(TextId::SubUsageNoLimit, BytesText(used, en)).Render(en);
  } else {
    text = Tr(TextId::SubUsageUnknown, en);
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x, h = ui.U(6);
  list->AddRectFilled(a, ImVec2(a.x + w, a.y + h), kBorderColor, h / 2);
  if (fraction > 0) {
    list->AddRectFilled(a, ImVec2(a.x + std::max(w * fraction, h), a.y + h), running_out ? kWarningColor : ui.AccentU32(1),
                        h / 2);
  }
  ImGui::Dummy(ImVec2(w, h + ui.U(3)));
  SmallText(ui, text, running_out && sub.total > 0 ? kWarningColor : kSecondaryTextColor);
}

struct CardActions {
  std::string refresh, edit, remove, show;
};

void DrawCard(Ui& ui, const Subscription& sub, CardActions& actions) {
  App& app = ui.app;
  const bool en = ui.English();
  const int64_t now = app.WallNow();
  const bool running_out = SubscriptionRunningOut(sub, now);
  BeginCard(ui, ("##sub_" + sub.id).c_str());
  ImGui::PushFont(ui.Bold());
  ImGui::PushStyleColor(ImGuiCol_Text, running_out ? kWarningColor : kPrimaryTextColor);
  ImGui::TextUnformatted(EllipsizeToWidth(SubscriptionShownName(sub), ImGui::GetContentRegionAvail().x - ui.U(80)).c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::SameLine(ImGui::GetContentRegionMax().x - ui.U(78));
  SmallText(ui, Message(TextId::SubNodeCount, SubscriptionNodeCount(app.state, sub.id)).Render(en), kMutedTextColor);
  ImGui::Dummy(ImVec2(0, ui.U(2)));
  UsageBar(ui, sub, running_out);

  // Days left · last update · interval.
  const int64_t days = DaysLeft(sub, now);
  std::string line = days < 0    ? Tr(TextId::SubNoExpiry, en)
                     : days == 0 && sub.expire_at <= now ? Tr(TextId::SubExpired, en)
                                 : Message(TextId::SubDaysLeft, days).Render(en) + " (" +
                                       Message(TextId::SubExpiresOn, LocalTimeText(sub.expire_at).substr(0, 10)).Render(en) + ")";
  SmallText(ui, line, running_out && days >= 0 ? kWarningColor : kSecondaryTextColor);
  line = sub.updated_at > 0 ? Message(TextId::SubUpdatedAt, LocalTimeText(sub.updated_at)).Render(en)
                            : std::string(Tr(TextId::SubNeverUpdated, en));
  line += "  ·  " + Message(TextId::SubEveryHours, RefreshIntervalSeconds(sub) / 3600).Render(en);
  SmallText(ui, line, kMutedTextColor);
  if (!sub.error.empty()) SmallText(ui, Message(TextId::SubLastError, sub.error).Render(en), kErrorColor);

  ImGui::Dummy(ImVec2(0, ui.U(4)));
  const float bw = (ImGui::GetContentRegionAvail().x - 3 * ui.U(6)) / 4;
  const bool busy = app.SubscriptionRefreshing(sub.id);
  const std::string refresh = busy ? Tr(TextId::SubRefreshing, en) : Tr(TextId::SubRefreshButton, en);
  if (SecondaryButton(ui, refresh + "##refresh_" + sub.id, bw, false, !busy && !app.fetch_busy)) actions.refresh = sub.id;
  ImGui::SameLine(0, ui.U(6));
  if (SecondaryButton(ui, Label(TextId::SubShowNodes, en, "##show_" + sub.id), bw, false, true)) actions.show = sub.id;
  ImGui::SameLine(0, ui.U(6));
  if (SecondaryButton(ui, Label(TextId::SubEditButton, en, "##edit_" + sub.id), bw, false, true)) actions.edit = sub.id;
  ImGui::SameLine(0, ui.U(6));
  if (SecondaryButton(ui, Label(TextId::SubRemoveButton, en, "##remove_" + sub.id), bw, false, true)) actions.remove = sub.id;
  EndCard(ui);
  ImGui::Dummy(ImVec2(0, ui.U(8)));
}

void ModeCombo(Ui& ui, int& mode) {
  const bool en = ui.English();
  ImGui::SetNextItemWidth(-1);
  const ImGuiID combo_id = ImGui::GetID("##sub_mode");
  const bool open = ImGui::BeginCombo("##sub_mode", Tr(kModeLabels[mode], en));
  ReportItemLabel(combo_id, "##sub_mode");
  if (open) {
    for (int i = 0; i < 3; ++i) {
      if (ImGui::Selectable(Label(kModeLabels[i], en, "##mode_" + std::string(kModes[i])).c_str(), i == mode)) mode = i;
    }
    ImGui::EndCombo();
  }
}

void FieldLabel(Ui& ui, TextId label) { SmallText(ui, Tr(label, ui.English()), kSecondaryTextColor); }

void IntervalField(Ui& ui) {
  FieldLabel(ui, TextId::SubIntervalLabel);
  ImGui::SetNextItemWidth(-1);
  ImGui::InputInt("##sub_every", &ui.sub_edit_every, 1, 24);
  ui.sub_edit_every = std::clamp(ui.sub_edit_every, 0, kMaxRefreshHours);
}

void DrawAddDialog(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  if (!BeginDialog(ui, ui.sub_add_requested, "##sub_add", ui.U(400))) return;
  if (EscapeClosesDialog()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  DialogTitle(ui, Tr(TextId::SubAddTitle, en), kPrimaryTextColor, false);
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##sub_url", Tr(TextId::SubUrlHint, en), ui.sub_url_input, sizeof ui.sub_url_input);
  FieldLabel(ui, TextId::SubNameLabel);
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##sub_name", ui.sub_edit_name, sizeof ui.sub_edit_name);
  IntervalField(ui);
  FieldLabel(ui, TextId::SubHeadersLabel);
  ModeCombo(ui, ui.sub_edit_mode);
  if (ui.sub_preview_mode != ui.sub_edit_mode) {
    ui.sub_preview_mode = ui.sub_edit_mode;
    ui.sub_preview = HeaderPreview(RequestHeadersHere(kModes[ui.sub_edit_mode], app.data_dir, ui.sub_anon_id));
  }
  FieldLabel(ui, TextId::SubHeadersPreview);
  ReadOnlyTextBox("##sub_preview", ui.sub_preview, ImVec2(-1, ui.U(110)));
  if (!app.import_message.empty() && app.import_message.Is(TextId::ErrorStatus)) {
    SmallText(ui, app.Shown(app.import_message), kErrorColor);
  }
  ImGui::Dummy(ImVec2(0, ui.U(4)));
  const int clicked = ButtonPair(ui, Label(TextId::SubAddButton, en, "##sub_add_ok"), !app.fetch_busy,
                                 Label(TextId::CancelButton, en, "##sub_add_cancel"));
  if (clicked == 1) {
    Subscription draft;
    draft.url = ui.sub_url_input;
    draft.name = ui.sub_edit_name;
    draft.every_hours = ui.sub_edit_every;
    draft.headers = kModes[ui.sub_edit_mode];
    draft.anon_id = ui.sub_anon_id;  // the id the preview showed is the one sent
    if (app.AddSubscription(draft)) ImGui::CloseCurrentPopup();
  }
  if (clicked == 2) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void DrawEditDialog(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  if (!BeginDialog(ui, ui.sub_edit_requested, "##sub_edit", ui.U(380))) return;
  const Subscription* sub = FindSubscription(app.state, ui.sub_target);
  if (sub == nullptr || EscapeClosesDialog()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  DialogTitle(ui, Tr(TextId::SubEditTitle, en), kPrimaryTextColor, false);
  SmallText(ui, QuotedText(sub->url, 60), kMutedTextColor);
  FieldLabel(ui, TextId::SubNameLabel);
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##sub_name", SubscriptionShownName(*sub).c_str(), ui.sub_edit_name, sizeof ui.sub_edit_name);
  IntervalField(ui);
  FieldLabel(ui, TextId::SubHeadersLabel);
  ModeCombo(ui, ui.sub_edit_mode);
  ImGui::Dummy(ImVec2(0, ui.U(4)));
  const int clicked = ButtonPair(ui, Label(TextId::SaveButton, en, "##sub_edit_ok"), true,
                                 Label(TextId::CancelButton, en, "##sub_edit_cancel"));
  if (clicked == 1) app.EditSubscription(ui.sub_target, ui.sub_edit_name, ui.sub_edit_every, kModes[ui.sub_edit_mode]);
  if (clicked != 0) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void DrawRemoveDialog(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  if (!BeginDialog(ui, ui.sub_remove_requested, "##sub_remove", ui.U(320))) return;
  const Subscription* sub = FindSubscription(app.state, ui.sub_target);
  if (sub == nullptr || EscapeClosesDialog()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const std::string text =
      Message(TextId::SubRemoveConfirm, SubscriptionShownName(*sub), SubscriptionNodeCount(app.state, sub->id)).Render(en);
  DialogText(ui, text.c_str(), kPrimaryTextColor);
  ImGui::Dummy(ImVec2(0, ui.U(8)));
  const int clicked =
      ButtonPair(ui, Label(TextId::YesButton, en, "##sub_remove_yes"), true, Label(TextId::NoButton, en, "##sub_remove_no"));
  if (clicked == 1) {
    if (ui.node_sub_filter == ui.sub_target) ui.node_sub_filter.clear();
    app.RemoveSubscriptionAndNodes(ui.sub_target);
  }
  if (clicked != 0) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

std::string LocalTimeText(int64_t seconds) {
  const std::tm tm = platform::LocalTime(seconds);
  char text[32] = {};
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M", &tm);
  return text;
}

std::string BytesText(int64_t bytes, bool english) {
  static constexpr TextId kUnits[] = {TextId::BytesB, TextId::BytesKiB, TextId::BytesMiB, TextId::BytesGiB, TextId::BytesTiB};
  double value = static_cast<double>(std::max<int64_t>(bytes, 0));
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char number[32];
  // Whole bytes; one decimal below 100 of a larger unit, none from there on.
  if (unit == 0 || value >= 100) {
    std::snprintf(number, sizeof number, "%.0f", std::floor(value));
  } else {
    std::snprintf(number, sizeof number, "%.1f", std::floor(value * 10) / 10);
  }
  return Message(kUnits[unit], std::string(number)).Render(english);
}

void DrawSubscriptionsPanel(Ui& ui) {
  App& app = ui.app;
  if (!ui.subs_open || !app.nodes_open) {
    ui.subs_open = false;
    return;
  }
  const bool en = ui.English();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::SetNextWindowBgAlpha(0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ui.U(18), ui.U(16)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const bool drawn = ImGui::Begin("##subscriptions", nullptr, kPanelFlags);
  ImGui::PopStyleVar(2);
  if (drawn) {
    if (ImGui::IsWindowAppearing()) ImGui::SetWindowFocus();
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    ImGui::GetWindowDrawList()->AddRectFilled(pos, pos + size, kWindowColor);
    const bool any_popup = ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    if (!any_popup && !ui.popup_was_open && ImGui::IsKeyPressed(ImGuiKey_Escape)) ui.subs_open = false;

    CardHeader(ui, "[SUBS]", Tr(TextId::SubscriptionsTitle, en));
    ImGui::SameLine(ImGui::GetWindowWidth() - ui.U(18) - ui.U(196));
    if (SecondaryButton(ui, Label(TextId::SubAddButton, en, "##subs_add"), ui.U(100), false, !app.fetch_busy)) {
      ui.sub_url_input[0] = '\0';
      ui.sub_edit_name[0] = '\0';
      ui.sub_edit_every = 0;
      ui.sub_edit_mode = 0;
      ui.sub_anon_id = NewAnonymousId();
      ui.sub_preview_mode = -1;
      app.import_message = {};
      ui.sub_add_requested = true;
    }
    ImGui::SameLine(0, ui.U(6));
    if (SecondaryButton(ui, Label(TextId::BackButton, en, "##subs_back"), ui.U(90), false, true)) ui.subs_open = false;
    ImGui::Dummy(ImVec2(0, ui.U(6)));

    CardActions actions;
    if (ImGui::BeginChild("##subs_list", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground)) {
      if (app.state.subscriptions.empty()) SmallText(ui, Tr(TextId::SubscriptionsEmpty, en), kSecondaryTextColor);
      for (const Subscription& sub : app.state.subscriptions) DrawCard(ui, sub, actions);
    }
    ImGui::EndChild();
    if (!actions.refresh.empty()) app.RefreshSubscription(actions.refresh);
    if (!actions.show.empty()) {
      ui.node_sub_filter = actions.show;
      ui.subs_open = false;
    }
    if (const Subscription* sub = actions.edit.empty() ? nullptr : FindSubscription(app.state, actions.edit)) {
      ui.sub_target = sub->id;
      CopyToBuffer(ui.sub_edit_name, sizeof ui.sub_edit_name, sub->name);
      ui.sub_edit_every = sub->every_hours;
      ui.sub_edit_mode = ModeIndex(sub->headers);
      ui.sub_edit_requested = true;
    }
    if (!actions.remove.empty()) {
      ui.sub_target = actions.remove;
      ui.sub_remove_requested = true;
    }
  }
  ImGui::End();
}

void DrawSubscriptionDialogs(Ui& ui) {
  DrawAddDialog(ui);
  DrawEditDialog(ui);
  DrawRemoveDialog(ui);
}

}  // namespace velmora::ui
