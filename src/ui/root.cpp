// The fixed parts of the root screen around the scrolling screen: the header (settings or back
// button, logo, product word, subscription pill), the footer, and the floating support and
// contact buttons, which are their own small windows so that they stay above the screen.
#include "ui/root.h"

#include <algorithm>
#include <cmath>

#include "imgui_internal.h"
#include "app/subscriptions.h"
#include "base/text.h"
#include "net/endpoints.h"
#include "ui/item_hooks.h"
#include "base/texts.h"
#include "ui/node_badges.h"
#include "ui/theme.h"
#include "ui/display_text.h"
#include "ui/widgets.h"
#include "version.h"

namespace velmora::ui {
namespace {

// Only what the draw list paints is seen of these windows. The caller sets their place and size on
// every frame, so nothing is saved, and appearing does not take the focus from the window in use.
constexpr ImGuiWindowFlags kFloatingFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                            ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                                            ImGuiWindowFlags_NoFocusOnAppearing;

// One slot serves two buttons: on the settings screen a back button at the cursor, on any other a
// settings button against the right margin. The cursor is put back afterwards, so DrawHeader lays
// out the logo as if nothing had been drawn.
void DrawHeaderButton(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  ImGui::PushFont(ui.Small());
  const ImVec2 start = ImGui::GetCursorPos();
  if (app.screen != Screen::kSettings) {
    const std::string label = Label(TextId::SettingsButton, en, "##settings");
    // Must equal the width PillButton works out for itself, text plus U(20) in the pushed small
    // font, or the button's right edge leaves the U(18) margin.
    const float width = TextSize(ui.Small(), VisibleText(label)).x + ui.U(20);
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() - ui.U(18) - width);
    if (PillButton(ui, label)) app.screen = Screen::kSettings;
  } else {
    // Back leads to the import screen only when there are no nodes and none are being loaded;
    // while the list loads, an empty one does not yet mean that the user has no nodes.
    if (PillButton(ui, Label(TextId::BackButton, en, "##back"))) app.screen = app.state.nodes.empty() && !app.list_loading ? Screen::kImport : Screen::kTunnel;
  }
  ImGui::PopFont();
  // The button floats over the header's first line rather than pushing it down.
  ImGui::SetCursorPos(start);
}

// Draws the pill centred at the cursor's height in one of two forms: name and status with a
// pulsing glow, or prefix and status when there is no name. The state's own name and expiry stand
// unless the selected node belongs to a subscription, whose values then replace them.
void DrawSubscriptionPill(Ui& ui) {
  const App& app = ui.app;
  const double t = ui.AnimTime();
  ImFont* small = ui.Small();
  // The subscription of the selected node, when it came from one: its name and its expiry.
  std::string expire = app.state.expire;
  std::string sub_name = app.state.sub_name;
  bool running_out = false;
  const Node* selected = app.SelectedNode();
  if (const Subscription* sub = selected ? SubscriptionOfNode(app.state, *selected) : nullptr) {
    expire = sub->expire;
    sub_name = sub->name.empty() && app.state.subscriptions.size() > 1 ? SubscriptionShownName(*sub) : sub->name;
    running_out = SubscriptionRunningOut(*sub, app.WallNow());
  }
  std::string status = SanitizeForDisplay(expire);
  if (status.empty()) status = expire;
  status = ExpireForDisplay(status).Render(ui.English());
  const ImU32 status_colour = running_out ? kWarningColor : kSecondaryTextColor;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float window_w = ImGui::GetWindowWidth();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float window_x = ImGui::GetWindowPos().x;

  // The pill never runs past the window: a long name (else the status) is shortened with "...".
  const float room = window_w - 2 * ui.U(18);
  // EllipsizeToWidth takes no font, unlike TextSize, so the small font has to be current while it
  // runs. Each branch pops it once its texts are cut.
  ImGui::PushFont(small);
  if (!sub_name.empty()) {
    // The status is cut first, to half the room, and the name gets what is left after the padding.
    // With a room of 400, U(24) = 24 and a rest 220 wide, the name may take 156, and 156 + 220 +
    // 24 fills the room exactly.
    const std::string rest = "  •  " + EllipsizeToWidth(status, room / 2);
    const std::string name = EllipsizeToWidth(sub_name, room - ui.U(24) - TextSize(small, rest).x);
    ImGui::PopFont();
    const ImVec2 name_size = TextSize(small, name);
    const ImVec2 text(name_size.x + TextSize(small, rest).x, std::max(name_size.y, TextSize(small, rest).y));
    const ImVec2 size(text.x + ui.U(24), text.y + ui.U(6));
    const ImVec2 a(window_x + (window_w - size.x) / 2, cursor.y);
    const ImVec2 b = a + size;
    const float r = size.y / 2;
    // Swings between 0.10 and 0.20; the inner ring, at one and a half times that, between 0.15 and
    // 0.30.
    const float glow = static_cast<float>(std::sin(2 * t) * 0.05 + 0.15);
    const ImVec2 g2(ui.U(2), ui.U(2)), g1(ui.U(1), ui.U(1));
    list->AddRect(a - g2, b + g2, ui.AccentU32(glow), r, 0, ui.U(2));
    list->AddRect(a - g1, b + g1, ui.AccentU32(glow * 1.5f), r, 0, ui.U(1));
    list->AddRectFilled(a, b, WithAlpha(kChipColor, 191), r);
    list->AddRect(a, b, ui.AccentU32(0.6f), r, 0, 1.2f);
    const ImVec2 at(a.x + ui.U(12), a.y + ui.U(3));
    AddText(list, small, at, ui.AccentU32(1), name);
    // Drawn apart from the name because its colour differs; it starts where the measured name
    // ends, its leading spaces and dot forming the gap.
    AddText(list, small, ImVec2(at.x + name_size.x, at.y), status_colour, rest);
    // Draw list calls do not move the layout cursor, so the pill's height is reserved here; the
    // width is 0 because the pill was centred by hand.
    ImGui::Dummy(ImVec2(0, size.y));
  } else {
    const std::string text =
        EllipsizeToWidth(std::string(Tr(TextId::SubscriptionPrefix, ui.English())) + status, room - ui.U(20));
    ImGui::PopFont();
    const ImVec2 text_size = TextSize(small, text);
    const ImVec2 size(text_size.x + ui.U(20), text_size.y + ui.U(5));
    const ImVec2 a(window_x + (window_w - size.x) / 2, cursor.y);
    const ImVec2 b = a + size;
    list->AddRectFilled(a, b, WithAlpha(kChipColor, 216), size.y / 2);
    list->AddRect(a, b, kBorderColor, size.y / 2, 0, 1.0f);
    AddText(list, small, ImVec2(a.x + ui.U(10), a.y + ui.U(2.5f)), status_colour, text);
    ImGui::Dummy(ImVec2(0, size.y));
  }
}

// The dark disc of a floating button, with the accent glow while hovered; returns its radius.
float DrawFloatingDisc(Ui& ui, ImDrawList* list, ImVec2 centre, bool hovered) {
  const float r = ui.U(19);
  if (!hovered) {
    list->AddCircleFilled(centre, r - 1, WithAlpha(kChipColor, 229));
    list->AddCircle(centre, r - 1, kBorderColor, 0, 1.0f);
    return r - 1;
  }
  // Hovering enlarges the disc: with U(19) = 19 the radius goes from 18 to 19.52. The radius is
  // returned so that the heart can grow with it.
  const float big = r * 1.08f - 1;
  list->AddCircleFilled(centre, big + ui.U(4), ui.AccentU32(0.25f));
  list->AddCircleFilled(centre, big, WithAlpha(kChipColor, 229));
  list->AddCircle(centre, big, ui.AccentU32(1), 0, 1.0f);
  return big;
}

// Two circles and a triangle, all in proportion to the disc. The circles' centres lie 0.4 m from
// the middle and their radius is 0.5 m, so they overlap there and leave no gap above the triangle.
void DrawHeart(ImDrawList* list, ImVec2 c, float disc_radius, ImU32 colour) {
  const float m = 0.6f * disc_radius;
  list->AddCircleFilled(ImVec2(c.x - 0.4f * m, c.y - 0.2f * m), 0.5f * m, colour);
  list->AddCircleFilled(ImVec2(c.x + 0.4f * m, c.y - 0.2f * m), 0.5f * m, colour);
  list->AddTriangleFilled(ImVec2(c.x, c.y + 0.8f * m), ImVec2(c.x + 0.85f * m, c.y - 0.1f * m),
                          ImVec2(c.x - 0.85f * m, c.y - 0.1f * m), colour);
}

// Drawn on a grid of 32 units scaled to U(22). It takes the hover state instead of the disc's
// radius and applies the same factor of 1.08, so face and disc grow together.
void DrawMascotFace(Ui& ui, ImDrawList* list, ImVec2 c, bool hovered) {
  const float u = ui.U(22) / 32 * (hovered ? 1.08f : 1.0f);
  const ImU32 accent = ui.AccentU32(1);
  // Angles run clockwise on screen, as y points down: from about 148 degrees over the top to about
  // 392, which is 32 past a full turn. The opening of some 115 degrees is centred at the bottom.
  list->PathArcTo(c, 12.5f * u, 2.5761f, 6.8487f, 32);
  // Flags of 0 leave the path open; a closed one would draw a line across the opening.
  list->PathStroke(accent, 0, 3.2f * u);
  list->AddTriangleFilled(ImVec2(c.x - 5.5f * u, c.y + 2.2f * u), ImVec2(c.x - 1.8f * u, c.y + 1.0f * u),
                          ImVec2(c.x - 5.5f * u, c.y - 0.5f * u), IM_COL32_WHITE);
  list->AddTriangleFilled(ImVec2(c.x + 5.5f * u, c.y + 2.2f * u), ImVec2(c.x + 1.8f * u, c.y + 1.0f * u),
                          ImVec2(c.x + 5.5f * u, c.y - 0.5f * u), IM_COL32_WHITE);
  // The middle point only pulls the curve and is not touched: the lowest point lies at (5.5 + 8.2)
  // / 2 = 6.85 units below the centre.
  list->AddBezierQuadratic(ImVec2(c.x + 3.5f * u, c.y + 5.5f * u), ImVec2(c.x, c.y + 8.2f * u),
                           ImVec2(c.x - 3.5f * u, c.y + 5.5f * u), accent, 2.0f * u);
}

// Has to run in the window that called OpenPopup, since the popup's id depends on the window's id
// stack. EndPopup may follow only a BeginPopup that returned true, hence the early return.
void DrawContactMenu(Ui& ui) {
  if (!ImGui::BeginPopup("##contact_menu")) return;
  const bool en = ui.English();
  App& app = ui.app;
  if (ImGui::Selectable(Label(TextId::ContactApp, en, "##contact_app").c_str())) {
    // The messenger application when one takes the deep link, else its web address.
    const Endpoints endpoints = CurrentEndpoints();
    OpenLinks(ui, {endpoints.contact_deep_link, endpoints.contact_app_web});
  }
  if (ImGui::Selectable(Label(TextId::ContactWeb, en, "##contact_web").c_str())) {
    // Said while the browser starts; a failure replaces it.
    app.ShowToast(Tr(TextId::OpeningWeb, en));
    OpenLinks(ui, {CurrentEndpoints().contact_web});
  }
  ImGui::EndPopup();
}

}  // namespace

void DrawFooter(Ui& ui) {
  ImFont* small = ui.Small();
  const std::string text = std::string("B Y   V E L M O R A   |   v") + kDisplayVersion;
  // Measured in the font pushed further down; with another one the line would be off centre.
  const ImVec2 size = TextSize(small, text);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ui.U(3));
  ImGui::SetCursorPosX((ImGui::GetWindowWidth() - size.x) / 2);
  ImGui::PushFont(small);
  ImGui::PushStyleColor(ImGuiCol_Text, kFooterColor);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The outcome arrives through the callback, which holds the App by pointer: the App must outlive
// an opening still under way. The language is read when the callback runs, so the toast follows a
// switch made meanwhile.
void OpenLinks(Ui& ui, std::vector<std::string> targets) {
  App* app = &ui.app;
  ui.links.Open(ui.services.desktop, app->ui_queue, std::move(targets), [app](bool opened) {
    if (!opened) app->ShowToast(Tr(TextId::LinkOpenFailed, app->IsEnglish()));
  });
}

// Uses the current font, so the caller chooses the size by pushing one. The whole label, with its
// "##" part, is the button's id, while only the visible part is measured and drawn.
bool PillButton(Ui& ui, const std::string& label) {
  ImFont* font = ImGui::GetFont();
  const std::string_view text = VisibleText(label);
  const ImVec2 size = TextSize(font, text) + ImVec2(ui.U(20), ui.U(10));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(label.c_str(), size);
  ReportLastItemLabel(label.c_str());
  const bool hovered = ImGui::IsItemHovered();
  // Only the picture rises; the clickable area stays where it was, so a pointer on the lower edge
  // does not lose the hover and make the button flicker.
  const float lift = hovered ? ui.U(1) : 0.0f;
  const ImVec2 a(pos.x, pos.y - lift), b(pos.x + size.x, pos.y + size.y - lift);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(a, b, WithAlpha(kChipColor, 216), ui.U(6));
  list->AddRect(a, b, hovered ? ui.AccentU32(1) : kBorderColor, ui.U(6), 0, 1.0f);
  AddText(list, font, ImVec2(a.x + ui.U(10), a.y + ui.U(5)), hovered ? kPrimaryTextColor : kSecondaryTextColor, text);
  return clicked;
}

void DrawHeader(Ui& ui) {
  DrawHeaderButton(ui);
  const double t = ui.AnimTime();
  const float w = ImGui::GetWindowWidth();
  const Picture logo = ui.Logo();
  // Without a texture no height is reserved either, and the word moves up into the logo's place.
  if (logo.texture) {
    const float size = ui.U(38);
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float x = ImGui::GetWindowPos().x + (w - size) / 2;
    // The logo bobs by up to U(1.5) either way in the drawing alone; the space reserved below is
    // fixed, so the text under it stays still.
    const float y = cursor.y + static_cast<float>(std::sin(1.8 * t)) * ui.U(1.5f);
    ImGui::GetWindowDrawList()->AddImage(logo.texture, ImVec2(x, y), ImVec2(x + size, y + size));
    ImGui::Dummy(ImVec2(0, size));
  }
  ImGui::PushFont(ui.Display());
  const char* word = "Velmora";
  // CalcTextSize measures in the current font, so the display font must already be pushed.
  ImGui::SetCursorPosX((w - ImGui::CalcTextSize(word).x) / 2);
  ImGui::TextColored(ui.Accent(1), "%s", word);
  ImGui::PopFont();
  DrawSubscriptionPill(ui);
  ImGui::Dummy(ImVec2(0, ui.U(6)));
}

void DrawFloatingButtons(Ui& ui) {
  // The buttons are windows of their own, so they are left out as soon as the nodes panel starts
  // to show and return when it has all but gone.
  if (ui.nodes_anim > 0.01f) return;
  const ImVec2 d = ImGui::GetIO().DisplaySize;
  const float size = ui.U(38);
  const float top = d.y - ui.U(12) - size;
  const bool en = ui.English();

  // Without padding the button fills its window exactly, both being U(38) square.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);

  // Counted from the right edge: margin 16, two buttons of 38 and a gap of 10 make 102. The
  // contact button starts at 16 + 38 = 54, which leaves 48 between the two left edges, one button
  // and the gap.
  ImGui::SetNextWindowPos(ImVec2(d.x - ui.U(16 + 2 * 38 + 10), top));
  ImGui::SetNextWindowSize(ImVec2(size, size));
  if (ImGui::Begin("##support_icon", nullptr, kFloatingFlags)) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("##sup_btn", ImVec2(size, size))) ui.support_requested = true;
    ReportLastItemLabel("##sup_btn");
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetTooltip("%s", Tr(TextId::SupportTooltip, en));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 centre(pos.x + size / 2, pos.y + size / 2);
    const float disc = DrawFloatingDisc(ui, list, centre, hovered);
    DrawHeart(list, centre, disc, hovered ? ui.AccentU32(1) : IM_COL32(0xF4, 0x3F, 0x5E, 0xFF));
  }
  // End is due whatever Begin returned, so it stands outside the condition.
  ImGui::End();

  ImGui::SetNextWindowPos(ImVec2(d.x - ui.U(16 + 38), top));
  ImGui::SetNextWindowSize(ImVec2(size, size));
  if (ImGui::Begin("##mascot", nullptr, kFloatingFlags)) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("##contact_btn", ImVec2(size, size))) ImGui::OpenPopup("##contact_menu");
    ReportLastItemLabel("##contact_btn");
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 centre(pos.x + size / 2, pos.y + size / 2);
    DrawFloatingDisc(ui, list, centre, hovered);
    DrawMascotFace(ui, list, centre, hovered);
    // The menu is a window too and would inherit the zero padding and border, so the styles are
    // lifted around it. They are pushed again because the final PopStyleVar(2) runs whether or not
    // this branch did.
    ImGui::PopStyleVar(2);
    DrawContactMenu(ui);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
}

}  // namespace velmora::ui
