// The nodes panel: the full-window list of all nodes that slides up over the main screen from
// the node bar. The user picks a node, finds the fastest, filters by name, measures, refreshes
// the subscription, adds a key by hand and, from a row's context menu, stars, renames, copies
// and deletes nodes. Rows are fixed height, so only the visible ones are drawn (a list clipper
// over the filter result of the node cache); actions chosen while drawing run after the list.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imgui_internal.h"
#include "ui/imgui_compat.h"
#include "ui/item_hooks.h"
#include "ui/node_badges.h"
#include "app/subscriptions.h"
#include "ui/root.h"
#include "ui/setting_options.h"
#include "base/texts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoSavedSettings;

constexpr ImU32 Hex(uint32_t rgb, int alpha = 255) {
  return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
}

// The urls the list's clicks and menu picked in this frame; each acts once, after the list.
struct Targets {
  // connect: a row clicked (selects; reconnects a running tunnel); connect_now: the menu's
  // Connect, which also connects a tunnel that is down.
  std::string favourite, connect, connect_now, copy, rename, remove, diagnose;
};

void Record(std::string& target, const std::string& url) {
  if (target.empty()) target = url;
}

// One of the small square buttons of the tool row; its tooltip shows also while it is disabled.
bool ToolButton(Ui& ui, const char* scope, const char* label, bool enabled, TextId tooltip) {
  ImGui::PushID(scope);
  const bool clicked = SecondaryButton(ui, label, ui.U(30), false, enabled);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", Tr(tooltip, ui.English()));
  ImGui::PopID();
  return clicked;
}

void DrawHeaderRow(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  CardHeader(ui, "[NODES]", Tr(TextId::NodesTitle, en));
  ImGui::SameLine(ImGui::GetWindowWidth() - ui.U(18) - ui.U(196));
  if (SecondaryButton(ui, Label(TextId::BestButton, en, "##best"), ui.U(100), false, true)) app.SelectBestNode();
  ImGui::SameLine(0, ui.U(6));
  if (SecondaryButton(ui, Label(TextId::CloseButton, en, "##close"), ui.U(90), false, true)) app.nodes_open = false;
  ImGui::Dummy(ImVec2(0, ui.U(4)));
}

void DrawToolRow(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ui.U(6));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ui.U(8), ui.U(6)));
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ui.U(142));
  ImGui::InputTextWithHint("##filter", Tr(TextId::FilterHint, en), ui.node_filter, sizeof ui.node_filter);
  ImGui::PopStyleVar(3);

  ImGui::SameLine(0, ui.U(6));
  if (ToolButton(ui, "ping", app.pings_pending < 1 ? "⚡" : "...", app.pings_pending == 0, TextId::PingNodesTooltip)) {
    app.PingAll();
  }
  ImGui::SameLine(0, ui.U(6));
  // Refresh: the one subscription as the user's own download (its result in the status line),
  // several each on its own (their cards and the log tell). None before the list is there.
  const bool can_fetch =
      (!app.state.subscriptions.empty() || !app.state.sub_url.empty()) && !app.fetch_busy && !app.list_loading;
  if (ToolButton(ui, "sub", app.fetch_busy ? "..." : "↻", can_fetch, TextId::UpdateSubscriptionTooltip)) {
    if (app.state.subscriptions.size() > 1) {
      app.RefreshAllSubscriptions();
    } else {
      app.StartSubscriptionFetch(app.state.subscriptions.empty() ? app.state.sub_url : app.state.subscriptions[0].url);
    }
  }
  ImGui::SameLine(0, ui.U(6));
  if (ToolButton(ui, "subs", "☰", true, TextId::SubscriptionsTooltip)) ui.subs_open = true;
  ImGui::SameLine(0, ui.U(6));
  // "+": keys typed by hand or read from a QR picture.
  if (ToolButton(ui, "add", "+", !app.list_loading, TextId::AddManualKeyTooltip)) ImGui::OpenPopup("##add_menu");
  if (ImGui::BeginPopup("##add_menu")) {
    if (ImGui::MenuItem(Label(TextId::ManualButton, en, "##add_manual").c_str())) ui.manual_keys_requested = true;
    if (ImGui::MenuItem(Label(TextId::QrButton, en, "##add_qr").c_str(), nullptr, false, !ui.qr_job.Busy()) &&
        ui.services.desktop) {
      ui.image_picker.Open(*ui.services.desktop, en, {});
    }
    ImGui::EndPopup();
  }
}

void DrawStatusLine(Ui& ui) {
  const App& app = ui.app;
  const bool en = ui.English();
  std::string suffix;
  if (app.pings_pending >= 1) suffix = Tr(TextId::NodesLeft, en) + std::to_string(app.pings_pending);
  char line[256];
  if (app.list_loading) {
    std::snprintf(line, sizeof line, "%s", Tr(TextId::ListLoading, en));
  } else {
    std::snprintf(line, sizeof line, Tr(TextId::NodesStatus, en), static_cast<int>(app.state.nodes.size()),
                  PingMethodLabel(app.state.settings.ping_method, en), suffix.c_str());
  }
  ImGui::PushFont(ui.Small());
  ImGui::TextColored(ImVec4(0.44f, 0.44f, 0.48f, 1.0f), "%s", line);
  if (const Subscription* sub = FindSubscription(app.state, ui.node_sub_filter)) {
    // Only one subscription's nodes: its name, and a click back to all of them.
    ImGui::SameLine();
    const std::string shown = "· " + SubscriptionShownName(*sub) + "  ✕ " + Tr(TextId::SubAllFilter, en);
    if (ImGui::SmallButton((shown + "##sub_filter_clear").c_str())) ui.node_sub_filter.clear();
  }
  ImGui::PopFont();
}

void DrawRow(Ui& ui, int index, bool selected, Targets& targets) {
  const App& app = ui.app;
  const Node& node = app.state.nodes[static_cast<size_t>(index)];
  NodeRowCache& cache = ui.node_cache.rows[static_cast<size_t>(index)];
  const bool en = ui.English();
  const float w = ImGui::GetContentRegionAvail().x;
  const float h = ui.U(34);
  ImGui::PushID(index);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##row", ImVec2(w, h));
  ReportLastItemLabel("##row");
  const bool hovered = ImGui::IsItemHovered();
  const float mouse_x = ImGui::GetIO().MousePos.x;
  const bool in_star_zone = hovered && mouse_x < a.x + ui.U(30);

  if (ImGui::BeginPopupContextItem("##ctx")) {
    if (ImGui::MenuItem(Label(TextId::MenuConnect, en, "##ctx_connect").c_str())) Record(targets.connect_now, node.url);
    const TextId fav = node.fav ? TextId::MenuUnfavorite : TextId::MenuFavorite;
    if (ImGui::MenuItem(Label(fav, en, "##ctx_fav").c_str())) Record(targets.favourite, node.url);
    if (ImGui::MenuItem(Label(TextId::MenuRename, en, "##ctx_rename").c_str())) Record(targets.rename, node.url);
    if (ImGui::MenuItem(Label(TextId::MenuCopyKey, en, "##ctx_copy").c_str())) Record(targets.copy, node.url);
    if (ImGui::MenuItem(Label(TextId::MenuDiagnose, en, "##ctx_diagnose").c_str())) Record(targets.diagnose, node.url);
    // The line before Delete must show on the popup's fill (the style's own is nearly its colour).
    ImGui::PushStyleColor(ImGuiCol_Separator, Hex(0x52525B));
    ImGui::Separator();
    ImGui::PopStyleColor();
    if (ImGui::MenuItem(Label(TextId::MenuDeleteNode, en, "##ctx_delete").c_str())) Record(targets.remove, node.url);
    ImGui::EndPopup();
  }

  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 b(a.x + w, a.y + h);
  if (hovered || selected) list->AddRectFilled(a, b, ui.AccentU32(0.18f));
  list->AddLine(ImVec2(a.x, b.y - 1), ImVec2(b.x, b.y - 1), Hex(0x27272A, 153));
  if (selected) list->AddRectFilled(a, ImVec2(a.x + ui.U(3), b.y), ui.AccentU32(1));

  ImFont* font = ImGui::GetFont();
  ImFont* small = ui.Small();
  const char* star = node.fav ? "★" : "☆";
  const ImU32 star_colour = node.fav ? Hex(0xFBBF24) : in_star_zone ? Hex(0xA1A1AA) : Hex(0x52525B);
  const ImVec2 star_size = TextSize(font, star);
  AddText(list, font, ImVec2(a.x + ui.U(12), a.y + (h - star_size.y) / 2), star_colour, star);

  const float s = app.dpi_scale;
  const float badge_h = small->FontSize + 4 * s;
  const float badge_x = a.x + ui.U(32);
  const float badge_w = DrawCountryBadge(list, small, ImVec2(badge_x, a.y + (h - badge_h) / 2), cache.badge, s);

  const float name_x = badge_x + badge_w + ui.U(8);
  // With several subscriptions a row names its own, in the room before the latency.
  const Subscription* sub = app.state.subscriptions.size() > 1 ? SubscriptionOfNode(app.state, node) : nullptr;
  const float tag_w = sub != nullptr ? ui.U(70) : 0;
  const std::string& name = ShownName(cache, w - (name_x - a.x) - ui.U(75) - tag_w);
  if (sub != nullptr) {
    const std::string tag = EllipsizeToWidth(SubscriptionShownName(*sub), tag_w - ui.U(6));
    AddText(list, small, ImVec2(a.x + w - ui.U(75) - tag_w, a.y + (h - small->FontSize) / 2), kMutedTextColor, tag);
  }
  const ImU32 name_colour = (hovered || selected) ? Hex(0xFAFAFA) : Hex(0xE4E4E7);
  AddText(list, font, ImVec2(name_x, a.y + (h - font->FontSize) / 2), name_colour, name);

  if (node.source == "manual") {
    AddText(list, small, ImVec2(a.x + w - ui.U(108), a.y + (h - small->FontSize) / 2), kMutedTextColor,
            Tr(TextId::ManualMarker, en));
  }
  const float u = small->FontSize / 12.0f;
  const float ping_w = PingBadgeWidth(small, node.ping);
  const ImVec2 ping_at(b.x - ui.U(12) - ping_w, a.y + (h - small->FontSize - 4 * u) / 2);
  DrawPingBadge(list, small, ping_at, node.ping);
  // A failed badge says why, once the quick check of the node is back.
  if (node.ping == kPingFailed && hovered &&
      ImGui::IsMouseHoveringRect(ping_at, ImVec2(ping_at.x + ping_w, ping_at.y + small->FontSize + 4 * u))) {
    if (const auto verdict = app.node_verdicts.find(node.url); verdict != app.node_verdicts.end()) {
      ImGui::SetTooltip("%s", verdict->second.Render(en).c_str());
    }
  }

  if (clicked) Record(mouse_x < a.x + ui.U(30) ? targets.favourite : targets.connect, node.url);
  ImGui::PopID();
}

void DrawList(Ui& ui, Targets& targets) {
  App& app = ui.app;
  if (!ui.node_sub_filter.empty() && FindSubscription(app.state, ui.node_sub_filter) == nullptr) ui.node_sub_filter.clear();
  RefreshNodeListCache(ui.node_cache, app.state, app.nodes_version, ui.node_filter, ui.node_sub_filter);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Hex(0x111114, static_cast<int>(0.9f * 255)));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, ui.U(12));
  const bool visible = ImGui::BeginChild("##list", ImVec2(0, 0), true);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  if (visible) {
    if (app.state.nodes.empty()) {
      ImGui::TextDisabled("%s", Tr(app.list_loading ? TextId::ListLoading : TextId::ListEmpty, ui.English()));
    } else if (ui.node_cache.visible.empty()) {
      // The filter left nothing: say so, and offer the way back to the whole list.
      ImGui::Dummy(ImVec2(0, ui.U(4)));
      ImGui::TextDisabled("%s", Tr(TextId::NothingFound, ui.English()));
      ImGui::Dummy(ImVec2(0, ui.U(4)));
      if (SecondaryButton(ui, Label(TextId::ClearFilter, ui.English(), "##clear_filter"), ui.U(160), false, true)) {
        ui.node_filter[0] = '\0';
      }
    } else {
      const int selected = ui.node_cache.selected;
      const std::vector<int>& shown = ui.node_cache.visible;
      if (ui.scroll_to_selected) {
        ui.scroll_to_selected = false;
        const auto at = std::find(shown.begin(), shown.end(), selected);
        if (at != shown.end()) {
          // The selected row in the middle of the list's height, as far as the list allows.
          const float row = static_cast<float>(at - shown.begin()) * ui.U(34);
          ImGui::SetScrollY(std::max(0.0f, row - (ImGui::GetWindowHeight() - ui.U(34)) / 2));
        }
      }
      // Rows touch: the separator line at each row's bottom is the only gap.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
      ImGuiListClipper clipper;
      clipper.Begin(static_cast<int>(shown.size()), ui.U(34));
      ui.node_rows_first = static_cast<int>(shown.size());
      ui.node_rows_end = 0;
      while (clipper.Step()) {
        // The clipper's first step measures one row; the ranges together are what is in view.
        ui.node_rows_first = std::min(ui.node_rows_first, clipper.DisplayStart);
        ui.node_rows_end = std::max(ui.node_rows_end, clipper.DisplayEnd);
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
          const int index = shown[static_cast<size_t>(row)];
          DrawRow(ui, index, index == selected, targets);
        }
      }
      ImGui::PopStyleVar();
    }
  }
  ImGui::EndChild();
}

void RunTargets(Ui& ui, const Targets& targets) {
  App& app = ui.app;
  const bool en = ui.English();
  if (!targets.favourite.empty()) app.ToggleFavourite(targets.favourite);
  if (!targets.connect.empty()) app.ChooseNode(targets.connect);
  if (!targets.connect_now.empty()) {
    app.ChooseNode(targets.connect_now);  // a running tunnel moves to the node
    if (app.tunnel_state == TunnelState::Idle) app.Connect();
  }
  if (!targets.copy.empty()) {
    const bool copied = ui.services.desktop && ui.services.desktop->SetClipboardText(targets.copy);
    if (copied) app.ShowToast(Tr(TextId::KeyCopied, en));
  }
  if (!targets.rename.empty()) {
    for (const Node& node : app.state.nodes) {
      if (node.url != targets.rename) continue;
      ui.rename_url = node.url;
      ui.rename_input = NodeLabel(node);
      ui.rename_requested = true;
      break;
    }
  }
  if (!targets.remove.empty()) app.DeleteNode(targets.remove);
  if (!targets.diagnose.empty()) {
    app.StartDiagnosis(targets.diagnose);
    ui.diagnose_requested = true;
  }
}

}  // namespace

std::vector<int> NodesInView(const Ui& ui) {
  const std::vector<int>& shown = ui.node_cache.visible;
  const int size = static_cast<int>(shown.size());
  const int first = std::clamp(ui.node_rows_first, 0, size);
  const int end = std::clamp(ui.node_rows_end, first, size);
  std::vector<int> order(shown.begin() + first, shown.begin() + end);
  order.insert(order.end(), shown.begin() + end, shown.end());
  order.insert(order.end(), shown.begin(), shown.begin() + first);
  return order;
}

void DrawNodesPanel(Ui& ui) {
  App& app = ui.app;
  // The slide: eased towards its target, snapped when close, so it rises fast and settles gently.
  const float target = app.nodes_open ? 1.0f : 0.0f;
  ui.nodes_anim += (target - ui.nodes_anim) * std::min(9.0f * ImGui::GetIO().DeltaTime, 1.0f);
  if (std::fabs(ui.nodes_anim - target) < 0.002f || app.state.settings.reduce_motion) ui.nodes_anim = target;
  if (ui.nodes_anim <= 0) return;

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float drop = std::pow(1.0f - ui.nodes_anim, 3.0f) * viewport->Size.y;
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + drop));
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::SetNextWindowBgAlpha(0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ui.U(18), ui.U(16)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const bool drawn = ImGui::Begin("##nodes", nullptr, kPanelFlags);
  ImGui::PopStyleVar(2);
  if (drawn) {
    if (app.nodes_open && ImGui::IsWindowAppearing()) {
      ImGui::SetWindowFocus();
      ui.scroll_to_selected = true;  // the list opens with the selected node in view
    }
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    ImGui::GetWindowDrawList()->AddRectFilled(pos, pos + size, WithAlpha(kWindowColor, 248));

    const bool any_popup = ui.popup_was_open ||
                           ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    if (app.nodes_open && !any_popup && compat::KeyPressed(ImGuiKey_Escape)) {
      app.nodes_open = false;
      // Escape would also make an active filter field throw away what was typed; the filter is
      // kept for the next opening, so the field lets go of the key first.
      if (ImGui::GetActiveID() == ImGui::GetID("##filter")) ImGui::ClearActiveID();
    }

    Targets targets;
    DrawHeaderRow(ui);
    DrawToolRow(ui);
    DrawStatusLine(ui);
    DrawList(ui, targets);
    RunTargets(ui, targets);
  }
  ImGui::End();
}

}  // namespace velmora::ui
