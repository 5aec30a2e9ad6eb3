// Screen 1: the tunnel card (timer, status line, waves, address and country tiles, reconnect and
// the main connect button), the node bar that opens the node list, and the welcome banner when
// room is left. Everything follows tunnel_state in the frame it changes.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "imgui_internal.h"
#include "ui/core_card.h"
#include "ui/item_hooks.h"
#include "ui/node_badges.h"
#include "ui/root.h"
#include "base/texts.h"
#include "ui/theme.h"
#include "ui/traffic_text.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

// The waves use sin(kPi * x / w) as an envelope: 0 at both edges of the box and 1 in its middle,
// so the lines are pinned at the sides.
constexpr float kPi = 3.14159265358979f;

// app.connected_since is subtracted from this value, so it has to be a steady-clock reading in
// nanoseconds too. Setting the system's wall clock does not make the timer jump.
int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A linear mix of the colour channels: f = 0 gives a, f = 1 gives b. The alphas of a and b are
// ignored; the caller passes the final one, with the style's alpha already multiplied in.
ImU32 Blend(ImVec4 a, ImVec4 b, float f, float alpha) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, alpha));
}

// Sits on the header's line through SameLine and is drawn with the draw list alone, so it is
// placed by card_right and not by the layout.
void DrawTimerPill(Ui& ui, bool connected, float card_right) {
  const App& app = ui.app;
  char text[48] = "00:00:00";
  if (connected) {
    // Clamped at 0 so that a start later than this reading cannot print negative parts. 3725
    // seconds give 01:02:05; the hours are not wrapped at a day, so 360000 seconds give 100:00:00.
    const long long seconds = std::max<long long>(0, (SteadyNowNs() - app.connected_since) / 1000000000LL);
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  }
  ImFont* small = ui.Small();
  const ImVec2 text_size = TextSize(small, text);
  // The 28 units are 19 before the text, where the dot stands, and 9 after it; the 6 are 3 above
  // and 3 below.
  const ImVec2 size(text_size.x + ui.U(28), text_size.y + ui.U(6));
  ImGui::SameLine();
  const float top = ImGui::GetCursorScreenPos().y;
  const ImVec2 a(card_right - ui.U(13) - size.x, top), b = a + size;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(a, b, kWindowColor, size.y / 2);
  list->AddRect(a, b, connected ? ui.AccentU32(1) : kBorderColor, size.y / 2, 0, 1.0f);
  const ImVec2 dot(a.x + ui.U(11), a.y + size.y / 2);
  if (connected) {
    // The sine is mapped to 0..1, so the radius swings between 3 and 4.35 units. With reduced
    // motion AnimTime stays 0, pulse is 0.5 and the dot holds still.
    const float pulse = static_cast<float>(std::sin(4.5 * ui.AnimTime()) * 0.5 + 0.5);
    list->AddCircleFilled(dot, ui.U(3) * (1 + 0.45f * pulse), ui.AccentU32(1));
  } else {
    list->AddCircleFilled(dot, ui.U(3), kFooterColor);
  }
  AddText(list, small, ImVec2(a.x + ui.U(19), a.y + ui.U(3)), connected ? kPrimaryTextColor : kMutedTextColor, text);
  // Ends the line that SameLine reopened, so the status line starts below the header.
  ImGui::NewLine();
}

void DrawStatusLine(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  const std::string full = app.status_text.Render(en);
  // After a failed connect or a failover out of nodes, "Why?" diagnoses the node at its end.
  const bool why = !app.why_url.empty() && app.tunnel_state == TunnelState::Idle;
  const std::string why_label = Label(TextId::WhyButton, en, "##why");
  // Room kept for the button before the text is cut: its label, the frame padding on both sides
  // and the 6-unit gap that SameLine leaves below. Without it a long status would push the button
  // out of the card.
  const float why_w = why ? ImGui::CalcTextSize(Tr(TextId::WhyButton, en)).x + 2 * ImGui::GetStyle().FramePadding.x + ui.U(6) : 0;
  const float avail = ImGui::GetContentRegionAvail().x - why_w;
  const std::string shown = EllipsizeToWidth(full, avail);
  ImGui::PushStyleColor(ImGuiCol_Text, kSecondaryTextColor);
  ImGui::TextUnformatted(shown.c_str());
  ImGui::PopStyleColor();
  // The full text is offered only when it was too wide for the line and had to be cut.
  if (ImGui::IsItemHovered() && ImGui::CalcTextSize(full.c_str()).x > avail) ImGui::SetTooltip("%s", full.c_str());
  if (why) {
    ImGui::SameLine(0, ui.U(6));
    ImGui::PushStyleColor(ImGuiCol_Text, ui.Accent(1));
    if (ImGui::SmallButton(why_label.c_str())) {
      app.StartDiagnosis(app.why_url);
      ui.diagnose_requested = true;
    }
    ImGui::PopStyleColor();
  }
  DrawGetCoreOffer(ui, "status");
  // Lasting while the tunnel runs: the desktop took no system proxy, so programs must be pointed
  // at the tunnel by hand.
  if (!app.proxy_unset_address.empty()) {
    const std::string notice = std::string(Tr(TextId::ProxyNotSet, en)) + app.proxy_unset_address;
    ImGui::PushFont(ui.Small());
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0xF5, 0x9E, 0x0B, 0xFF));
    // Position 0 wraps at the edge of the content region, so a long notice runs onto further lines
    // instead of being clipped.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(notice.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
}

// Everything is drawn by hand from the cursor's position; the Dummy at the end then claims the box
// in the layout. DrawTunnelCard relies on the height of 44 units to place the traffic figures over
// it.
void DrawWaves(Ui& ui, bool connected, bool busy) {
  const float w = ImGui::GetContentRegionAvail().x;
  const float h = ui.U(44);
  const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + w, a.y + h);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(a, b, WithAlpha(kWindowColor, 191), ui.U(8));
  list->AddRect(a, b, kBorderColor, ui.U(8), 0, 1.0f);
  // The waves swing around the middle at 22 units, so even the largest amplitude stays inside the
  // box: 22 ± 13 covers 9 to 35 of 44.
  const float amplitude = ui.U(connected ? 13.0f : busy ? 7.0f : 2.5f);
  const float t = static_cast<float>(ui.AnimTime());
  const ImVec4 accent = ui.Accent(1), violet = ImGui::ColorConvertU32ToFloat4(IM_COL32(0xA8, 0x55, 0xF7, 0xFF));
  const float step = ui.U(4);
  // The loop divides by w and advances by step: a zero step would never end it.
  if (w <= 0 || step <= 0) return;
  // The factors in n make the back wave differ: 65% of the height, a phase one radian ahead and 3
  // radians a second against the front wave's 4.2.
  for (int n = 1; n >= 0; --n) {  // back wave first, then the front wave
    ImVec2 previous;
    for (float x = 0; x <= w; x += step) {
      const float y = a.y + ui.U(22) +
                      amplitude * std::sin(8 * x / w + (1.4f - 0.4f * n) * 3 * t + n) * std::sin(kPi * x / w) * (1 - 0.35f * n);
      const ImVec2 point(a.x + x, y);
      // The first point has no predecessor to draw a line from; it is only remembered.
      if (x > 0) {
        ImU32 colour = IM_COL32(0x3F, 0x3F, 0x46, 0xFF);
        if (connected || busy) {
          // 0 at both edges and 1 in the middle, so the line runs from accent to violet and back;
          // a quarter of the way in, f is 0.5.
          const float f = 1 - std::fabs(2 * x / w - 1);
          colour = Blend(accent, violet, f, (n == 0 ? 0.95f : 0.45f) * ImGui::GetStyle().Alpha);
        }
        list->AddLine(previous, point, colour, ui.U(n == 0 ? 2.2f : 1.2f));
      }
      previous = point;
    }
  }
  ImGui::Dummy(ImVec2(w, h));
  ImGui::Dummy(ImVec2(0, ui.U(2) - ImGui::GetStyle().ItemSpacing.y));
}

// A figure in a corner of the waves box, on a pill of the window's colour so the waves behind
// it do not cross the letters.
void WavesCornerText(Ui& ui, ImVec2 box_a, ImVec2 box_b, bool right, const std::string& text) {
  ImFont* small = ui.Small();
  const ImVec2 size = TextSize(small, text);
  const float pad = ui.U(5);
  // x is the pill's left edge, so for the right corner its whole width, text plus both pads, is
  // taken off first. Either way 6 units stay free at the side.
  const float x = right ? box_b.x - ui.U(6) - size.x - 2 * pad : box_a.x + ui.U(6);
  const ImVec2 a(x, box_b.y - ui.U(4) - size.y - ui.U(2)), b(a.x + size.x + 2 * pad, a.y + size.y + ui.U(2));
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(a, b, WithAlpha(kWindowColor, 215), (b.y - a.y) / 2);
  AddText(list, small, ImVec2(a.x + pad, a.y + ui.U(1)), kSecondaryTextColor, text);
}

// While connected and the core counts: the speed bottom left, the session's totals bottom right,
// over the waves box just drawn. Nothing at all when the core gave no counters.
void DrawTraffic(Ui& ui, ImVec2 box_a, ImVec2 box_b) {
  const App& app = ui.app;
  if (!app.traffic.TotalsKnown()) return;
  const bool en = ui.English();
  // The rate may be unknown while the totals are known; the speed is then empty and only the right
  // corner is drawn.
  const std::string speed = SpeedPair(app.traffic.RateAt(app.UiNow()), en);
  const std::string totals = Message(TextId::SessionTotals, TrafficText(app.traffic.TotalDown(), en),
                                     TrafficText(app.traffic.TotalUp(), en))
                                 .Render(en);
  if (!speed.empty()) WavesCornerText(ui, box_a, box_b, false, speed);
  WavesCornerText(ui, box_a, box_b, true, totals);
  // The box is no clickable item, so the hover is tested against its rectangle.
  if (ImGui::IsMouseHoveringRect(box_a, box_b)) ImGui::SetTooltip("%s", Tr(TextId::TrafficTooltip, en));
}

// One of the information tiles: true when clicked while clickable. The tile allows overlap, so
// a button drawn on top of it afterwards keeps its clicks.
bool InfoTile(Ui& ui, ImVec2 origin, float tile_w, int index, const char* id, const char* label, const std::string& value,
              const char* corner, bool clickable) {
  const float h = ui.U(44);
  // The index runs along rows of two: 0 and 1 share the first row, 2 would start the next one 50
  // units lower.
  const ImVec2 a(origin.x + (tile_w + ui.U(6)) * static_cast<float>(index % 2),
                 origin.y + (h + ui.U(6)) * static_cast<float>(index / 2));
  const ImVec2 b(a.x + tile_w, a.y + h);
  ImGui::SetCursorScreenPos(a);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(tile_w, h));
  ReportLastItemLabel(id);
  ImGui::SetItemAllowOverlap();  // the reconnect button sits on top of tile 0
  const bool hovered = clickable && ImGui::IsItemHovered();
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(a, b, WithAlpha(kWindowColor, 198), ui.U(6));
  list->AddRect(a, b, hovered ? ui.AccentU32(1) : kBorderColor, ui.U(6), 0, 1.0f);
  ImFont* small = ui.Small();
  AddText(list, small, ImVec2(a.x + ui.U(8), a.y + ui.U(5)), kMutedTextColor, label);
  if (corner && *corner) {
    const float cw = TextSize(small, corner).x;
    AddText(list, small, ImVec2(b.x - ui.U(8) - cw, a.y + ui.U(5)), kMutedTextColor, corner);
  }
  ImGui::PushFont(ui.Bold());
  // AddText is handed its font, but EllipsizeToWidth takes none, so the bold font is pushed around
  // the cut. The 16 units are the margins of 8 on each side.
  const std::string shown = EllipsizeToWidth(value, tile_w - ui.U(16));
  AddText(list, ui.Bold(), ImVec2(a.x + ui.U(8), a.y + ui.U(20)), kPrimaryTextColor, shown);
  ImGui::PopFont();
  // The invisible button reports clicks on every tile, so a tile that is not clickable has to drop
  // them here.
  return clicked && clickable;
}

// Only an address is copied, never a status word standing in the tile. A "." or ":" alone is
// not enough: the tile reads "ПРОВЕРКА..." while the lookup runs on a tunnel that is already up.
bool LooksLikeAddress(const std::string& text) {
  bool separator = false, digit = false;
  for (const char c : text) {
    if (c == '.' || c == ':') {
      separator = true;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else {
      return false;
    }
  }
  return separator && digit;
}

void DrawTiles(Ui& ui, bool connected) {
  App& app = ui.app;
  const bool en = ui.English();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const float tile_w = (w - ui.U(6)) / 2;

  const std::string ip = app.ip_text.Render(en);
  if (InfoTile(ui, origin, tile_w, 0, "##ip", Tr(TextId::ExternalIp, en), ip, "", connected)) {
    // Evaluated left to right: the toast appears only when there is an address, a desktop service,
    // and the clipboard took the text.
    if (LooksLikeAddress(ip) && ui.services.desktop && ui.services.desktop->SetClipboardText(ip)) {
      app.ShowToast(Message(TextId::IpCopiedToast, ip));
    }
  }
  // Only an address can be copied: no promise over a status word.
  if (connected && LooksLikeAddress(ip) && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", Tr(TextId::ClickToCopyIp, en));
  }
  InfoTile(ui, origin, tile_w, 1, "##region", Tr(TextId::ExitCountry, en), app.country_text.Render(en), "", false);

  // Reconnect, over the top-right corner of tile 0.
  ImGui::SetCursorScreenPos(ImVec2(origin.x + tile_w - ui.U(24), origin.y + ui.U(1)));
  ImGui::PushFont(ui.Bold());
  ImGui::PushStyleColor(ImGuiCol_Text, ui.AccentU32(1));
  // All three button states get a transparent background, leaving just the arrow visible. With the
  // text colour that makes four pushes, matched by PopStyleColor(4).
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ui.U(4), 0));
  // Reconnecting is for a tunnel that is up: from Idle it would start a connection the main
  // button does not announce, so the button waits, disabled, until connected.
  ImGui::BeginDisabled(!connected);
  if (ImGui::Button("↻##reconnect")) {
    app.ShowToast(Tr(TextId::Reconnecting, en));
    app.Connect();
  }
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  // A disabled item normally reports no hover; the flag lets the tooltip explain why the button is
  // waiting.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", Tr(connected ? TextId::ReconnectTooltip : TextId::ReconnectWhenConnected, en));
  }

  // The tiles and the button moved the cursor freely. It goes back to the start, and one Dummy
  // claims the row: 44 units of tile and 6 of gap.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(w, ui.U(44 + 6)));
  ImGui::Dummy(ImVec2(0, ui.U(8) - ImGui::GetStyle().ItemSpacing.y));
}

void DrawMainButton(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  TextId text = TextId::Connect;
  switch (app.tunnel_state) {
    case TunnelState::Idle:
      text = TextId::Connect;
      break;
    case TunnelState::Connecting:
      text = TextId::Connecting;
      break;
    case TunnelState::Connected:
      text = TextId::Disconnect;
      break;
    case TunnelState::Disconnecting:
      text = TextId::Disconnecting;
      break;
  }
  const bool glow = app.tunnel_state == TunnelState::Connected || app.tunnel_state == TunnelState::Connecting;
  // While the tunnel is coming down a press has nothing to do: the branch below would only ask for
  // Disconnect again.
  const bool enabled = app.tunnel_state != TunnelState::Disconnecting;
  if (PrimaryButton(ui, Label(text, en, "##conn"), glow, enabled)) {
    // The same button cancels an attempt that is still connecting.
    if (app.tunnel_state == TunnelState::Idle) {
      app.Connect();
    } else {
      app.Disconnect();
    }
  }
}

void DrawNodeBar(Ui& ui) {
  App& app = ui.app;
  const float w = ImGui::GetContentRegionAvail().x;
  const float h = ui.U(38);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##nodebar", ImVec2(w, h));
  ReportLastItemLabel("##nodebar");
  const bool hovered = ImGui::IsItemHovered();
  // Only the drawing rises on hover; the clickable area stays at pos, so the lift cannot move the
  // bar away from under the pointer.
  const float lift = hovered ? ui.U(1) : 0.0f;
  const ImVec2 a(pos.x, pos.y - lift), b(pos.x + w, pos.y + h - lift);
  const float mid = (a.y + b.y) / 2;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(a, b, WithAlpha(kCardColor, 219), ui.U(10));
  list->AddRect(a, b, hovered ? ui.AccentU32(1) : kBorderColor, ui.U(10), 0, 1.0f);

  ImFont* small = ui.Small();
  const char* tag = "[NODE]";
  const ImVec2 tag_size = TextSize(small, tag);
  const ImVec2 chip(tag_size.x + ui.U(12), tag_size.y + ui.U(4));
  const ImVec2 chip_a(a.x + ui.U(12), mid - chip.y / 2);
  list->AddRectFilled(chip_a, chip_a + chip, kChipColor, ui.U(4));
  list->AddRect(chip_a, chip_a + chip, kBorderColor, ui.U(4), 0, 1.0f);
  AddText(list, small, chip_a + ImVec2(ui.U(6), ui.U(2)), kSecondaryTextColor, tag);

  // The chip ends 12 units after the tag's width, so 18 leaves a gap of 6 before the badge or the
  // name.
  float x = chip_a.x + tag_size.x + ui.U(18);
  const Node* node = app.SelectedNode();
  std::string text;
  if (node) {
    // An alias given to the node wins over its own name, for the label and for the country lookup
    // alike.
    const std::string& display = node->alias.empty() ? node->name : node->alias;
    const CountryBadge badge = CountryFromName(display, node->url);
    const float badge_h = TextSize(small, badge.code).y + 4 * app.dpi_scale;
    x += DrawCountryBadge(list, small, ImVec2(x, mid - badge_h / 2), badge, app.dpi_scale) + ui.U(8);
    text = node->fav ? "★ " + display : display;
  } else {
    text = Tr(app.list_loading ? TextId::ListLoading : TextId::NoLocation, ui.English());
  }
  ImFont* bold = ui.Bold();
  ImGui::PushFont(bold);
  // The last 110 units of the bar are kept for the ping badge and the arrow, so a long name is cut
  // before reaching them.
  const std::string shown = EllipsizeToWidth(text, b.x - ui.U(110) - x);
  ImGui::PopFont();
  AddText(list, bold, ImVec2(x, mid - TextSize(bold, shown).y / 2), kPrimaryTextColor, shown);

  const int32_t ping = node ? node->ping : kPingNever;
  const float ping_w = PingBadgeWidth(small, ping);
  // The padding grows with the font: 4 pixels at size 12, 6 at size 18. The height is used only to
  // centre the badge on the bar.
  const float ping_h = small->FontSize + 4 * (small->FontSize / 12.0f);
  DrawPingBadge(list, small, ImVec2(b.x - ui.U(30) - ping_w, mid - ping_h / 2), ping);
  AddText(list, small, ImVec2(b.x - ui.U(22), mid - TextSize(small, "▲").y / 2), kMutedTextColor, "▲");

  // Handled last, once node and its strings have been used for drawing, because the click hands
  // control to the App.
  if (clicked) {
    app.nodes_open = true;
    app.PingOnPanelOpen(NodesInView(ui));
  }
}

}  // namespace

// The state is read once into connected and busy, so the timer, waves and tiles agree within the
// frame. The main button reads the state itself, after the tiles, and so already shows a change
// their reconnect button made.
void DrawTunnelCard(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  const bool connected = app.tunnel_state == TunnelState::Connected;
  const bool busy = app.tunnel_state == TunnelState::Connecting || app.tunnel_state == TunnelState::Disconnecting;
  // Taken before BeginCard, while the cursor and the free width still describe the space around
  // the card; DrawTimerPill measures its inset from this edge.
  const float card_right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;

  BeginCard(ui, "##tunnel");
  CardHeader(ui, "[TUNNEL]", Tr(TextId::TunnelTitle, en));
  DrawTimerPill(ui, connected, card_right);
  DrawStatusLine(ui);
  // Remembered before DrawWaves moves the cursor on, as the traffic figures are drawn back over
  // the same box.
  const ImVec2 waves_a = ImGui::GetCursorScreenPos();
  DrawWaves(ui, connected, busy);
  if (connected) DrawTraffic(ui, waves_a, ImVec2(waves_a.x + ImGui::GetContentRegionAvail().x, waves_a.y + ui.U(44)));
  DrawTiles(ui, connected);
  DrawMainButton(ui);
  EndCard(ui);

  DrawNodeBar(ui);
  ImGui::Dummy(ImVec2(0, ui.U(4)));

  if (ui.WelcomeFrame(ui.AnimTime()).texture) {
    const float h = ImGui::GetContentRegionAvail().y - ui.U(4);
    // The banner takes what is left up to 170 units and is dropped at 60 or less: 200 free give
    // 170, 100 give 100, 50 give none.
    if (h > ui.U(60)) DrawBanner(ui, std::min(ui.U(170), h), true, ui.U(12));
  }
}

}  // namespace velmora::ui
