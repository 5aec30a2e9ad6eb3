// What several benchmarks share: a long list of nodes of a real subscription's size, and frames of
// the nodes panel over a list on a headless context.
#pragma once
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_harness.h"
#include "imgui.h"
#include "ui/root.h"
#include "ui/theme.h"
#include "ui/ui.h"

namespace velmora::bench {

// Keys of about the size a real subscription has (~90 bytes each), with a name from the label.
inline std::vector<Node> LargeList(int count) {
  std::vector<Node> nodes;
  nodes.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    Node node;
    node.name = "DE Frankfurt " + n;
    node.url = "trojan://pass" + n + "@h" + n + ".example.net:443?security=tls&type=tcp&sni=h" + n +
               ".example.net#DE%20Frankfurt%20" + n;
    node.ping = 20 + i % 300;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// A headless interface context with the client's text font when the system has it (DejaVu Sans
// with Cyrillic), its atlas built.
class HeadlessContext {
 public:
  HeadlessContext() {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(460, 800);
    io.DeltaTime = 1.0f / 60.0f;
    ImFontAtlas scratch;
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(scratch.GetGlyphRangesCyrillic());
    static const ImWchar extra[] = {0x2010, 0x205E, 0x2190, 0x21FF, 0x2600, 0x27BF, 0};
    builder.AddRanges(extra);
    builder.BuildRanges(&ranges_);
    const std::filesystem::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (std::filesystem::exists(font)) io.Fonts->AddFontFromFileTTF(font.string().c_str(), 14.0f, nullptr, ranges_.Data);
    if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  }
  ~HeadlessContext() { ImGui::DestroyContext(ctx_); }
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;

 private:
  ImGuiContext* ctx_ = nullptr;
  ImVector<ImWchar> ranges_;
};

// The nodes panel drawn over a list.
class PanelFrames {
 public:
  // nodes: the list, the 124th node (or the last) selected.
  explicit PanelFrames(std::vector<Node> nodes) {
    App& app = harness_.Start();
    app.state.nodes = std::move(nodes);
    ++app.nodes_version;
    if (!app.state.nodes.empty()) app.state.selected_url = app.state.nodes[std::min<size_t>(123, app.state.nodes.size() - 1)].url;
    app.nodes_open = true;
    ui_ = std::make_unique<ui::Ui>(app, ui::Services{});
    ui::ApplyBaseStyle(1.0f);
    ui::ApplyTheme(*ui_, app.state.settings.theme);
    ui_->nodes_anim = 1.0f;
  }
  ~PanelFrames() { ui_.reset(); }

  void Frame() {
    ImGui::NewFrame();
    ui::DrawNodesPanel(*ui_);
    ImGui::Render();
  }
  void SetFilter(const char* text) { std::snprintf(ui_->node_filter, sizeof ui_->node_filter, "%s", text); }
  int Shown() const { return static_cast<int>(ui_->node_cache.visible.size()); }

 private:
  HeadlessContext context_;
  test::AppHarness harness_;
  std::unique_ptr<ui::Ui> ui_;
};

}  // namespace velmora::bench
