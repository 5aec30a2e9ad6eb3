// The headless UI driver: frames, item records and synthetic input (ImGui 1.86 input API).
#include "ui/ui_driver.h"

#include "support/drawn_text.h"

#include <cfloat>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <thread>

#include "ui/imgui_compat.h"

namespace velmora::test {

UiDriver::UiDriver(std::function<void()> draw, ImVec2 display) : draw_(std::move(draw)) {
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  // Each Frame moves ImGui's clock by this fixed step whatever the real time, so 60 frames are one
  // second to animations and timers.
  io.DeltaTime = 1.0f / 60.0f;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // ImGui 1.86 looks a key up through KeyMap; the identity mapping lets PressKey work with
  // ImGuiKey values directly.
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  // NewFrame needs a built font atlas and no renderer builds one here; the pixels themselves go
  // unused.
  io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  ui::AttachItemSink(ctx_, this);
}

UiDriver::~UiDriver() {
  ui::AttachItemSink(ctx_, nullptr);
  ImGui::DestroyContext(ctx_);
}

// Call it between frames: ImGui locks the atlas from NewFrame to Render. False means the default
// font stands in, so the wider glyph ranges are not there.
bool UiDriver::UseTextFont() {
  ImGui::SetCurrentContext(ctx_);
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const std::string path = std::string(VELMORA_TEST_FONT_DIR) + "/DejaVuSans.ttf";
  // The ranges of the client's text and symbol fonts: Latin, Cyrillic, punctuation, arrows,
  // shapes, symbols and dingbats.
  static const ImVector<ImWchar> ranges = [] {
    ImFontGlyphRangesBuilder builder;
    ImFontAtlas scratch;
    builder.AddRanges(scratch.GetGlyphRangesCyrillic());
    // Inclusive first-last pairs ended by 0, so the doubled 0x2116 is a range of one glyph.
    static const ImWchar extra[] = {0x2010, 0x205E, 0x2116, 0x2116, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x25A0, 0x27BF, 0};
    builder.AddRanges(extra);
    ImVector<ImWchar> out;
    builder.BuildRanges(&out);
    return out;
  }();
  atlas->Clear();
  ImFont* font = atlas->AddFontFromFileTTF(path.c_str(), 13.0f, nullptr, ranges.Data);
  if (font == nullptr) {
    atlas->AddFontDefault();
  }
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
  return font != nullptr;
}

// Items gather in current_ while draw_ runs and move to last_ once the frame is finished. Lookups
// read last_, so they describe the previous complete frame, and pointers or references into it end
// with the next Frame.
void UiDriver::Frame() {
  ImGui::SetCurrentContext(ctx_);
  current_.clear();
  ImGui::NewFrame();
  draw_();
  ImGui::Render();
  // The draw data exists only from Render until the next NewFrame.
  if (capture_text_) ReadBackText();
  last_.clear();
  for (SeenItem& item : current_) {
    if (!item.label.empty()) last_.push_back(std::move(item));
  }
}

void UiDriver::Frames(int count) {
  for (int i = 0; i < count; ++i) Frame();
}

// The limit is real time, unlike ImGui's clock, and the sleep lets background threads progress. At
// least one frame runs, and a condition met by the last frame still counts.
bool UiDriver::FramesUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Frame();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ItemAdd brings the rectangle and ItemInfo the label, in separate calls; both land in one record
// per id. Searching from the back finds the item just added first.
SeenItem& UiDriver::Current(ImGuiID id) {
  for (auto it = current_.rbegin(); it != current_.rend(); ++it) {
    if (it->id == id) return *it;
  }
  current_.push_back(SeenItem{id, ImRect(), std::string(), 0});
  return current_.back();
}

void UiDriver::ItemAdd(ImGuiID id, const ImRect& rect) { Current(id).rect = rect; }

void UiDriver::ItemInfo(ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
  SeenItem& item = Current(id);
  item.label = label;
  item.flags = flags;
}

const char* UiDriver::FindLabel(ImGuiID id) {
  for (const SeenItem& item : last_) {
    if (item.id == id) return item.label.c_str();
  }
  return nullptr;
}

// Matches the end of the label, so "##conn" finds "CONNECT##conn" whatever the visible text says.
// With several matches the first recorded wins.
const SeenItem* UiDriver::Find(std::string_view id) const {
  for (const SeenItem& item : last_) {
    const std::string_view label = item.label;
    if (label.size() >= id.size() && label.substr(label.size() - id.size()) == id) return &item;
  }
  return nullptr;
}

const SeenItem& UiDriver::Get(std::string_view id) const {
  if (const SeenItem* item = Find(id)) return *item;
  std::string seen;
  for (const SeenItem& item : last_) seen += (seen.empty() ? "" : ", ") + item.label;
  throw MissingWidget("no widget \"" + std::string(id) + "\" in the last frame; drawn: " + (seen.empty() ? "none" : seen));
}

std::string UiDriver::Text(std::string_view id) const {
  const std::string& label = Get(id).label;
  return label.substr(0, label.find("##"));
}

// Hover, press and release each need their own frame: ImGui sees button changes only between
// frames, and a press counts only on an item already under the mouse.
void UiDriver::ClickAt(ImVec2 pos) {
  ImGuiIO& io = ImGui::GetIO();
  ui::compat::SetMouse(io, pos, false);
  Frame();
  ui::compat::SetMouse(io, pos, true);
  Frame();
  ui::compat::SetMouse(io, pos, false);
  Frame();
}

namespace {

std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

}  // namespace

void UiDriver::ReadBackText() { screen_text_ = DrawnText(ImGui::GetDrawData()); }

// Only the wanted text loses its spaces here: "this session" is searched for as "thissession".
// Frame refreshes screen_text_ only while capture_text_ is set.
bool UiDriver::Shows(std::string_view text) const {
  return screen_text_.find(WithoutBlanks(text)) != std::string::npos;
}

// Returns copies, which outlive later frames, unlike the result of Find.
std::vector<SeenItem> UiDriver::All(std::string_view id) const {
  std::vector<SeenItem> out;
  for (const SeenItem& item : last_) {
    const std::string_view label = item.label;
    if (label.size() >= id.size() && label.substr(label.size() - id.size()) == id) out.push_back(item);
  }
  return out;
}

void UiDriver::RightClick(std::string_view id) {
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 pos = Get(id).rect.GetCenter();
  ui::compat::SetMouse(io, pos, false);
  Frame();
  ui::compat::SetRightMouse(io, true);
  Frame();
  ui::compat::SetRightMouse(io, false);
  Frame();
  // A popup opened by the release gets one more frame to lay itself out before it is looked up.
  Frame();
}

void UiDriver::Drag(ImVec2 from, ImVec2 to) {
  ImGuiIO& io = ImGui::GetIO();
  ui::compat::SetMouse(io, from, false);
  Frame();
  ui::compat::SetMouse(io, from, true);
  Frame();
  // The move happens with the button still down, so the widget sees the drag before the release.
  ui::compat::SetMouse(io, to, true);
  Frame();
  ui::compat::SetMouse(io, to, false);
  Frame();
}

std::optional<std::string> UiDriver::ActiveFieldText() const {
  const ImGuiInputTextState& state = ctx_->InputTextState;
  // ImGui keeps the state of the last edited field after it loses focus; comparing the ids keeps
  // that old text from being returned.
  if (ctx_->ActiveId == 0 || state.ID != ctx_->ActiveId) return std::nullopt;
  // A read-only box keeps only the copy taken when it was clicked into.
  const ImVector<char>& text = state.TextAIsValid ? state.TextA : state.InitialTextA;
  return std::string(text.Data ? text.Data : "");
}

void UiDriver::Click(std::string_view id) {
  ClickAt(Get(id).rect.GetCenter());
  // Otherwise the mouse would keep hovering the widget and change what later frames draw.
  MoveMouseAway();
}

void UiDriver::Hover(std::string_view id) {
  ui::compat::SetMouse(ImGui::GetIO(), Get(id).rect.GetCenter(), false);
  Frame();
}

void UiDriver::MoveMouseAway() {
  ui::compat::SetMouse(ImGui::GetIO(), ImVec2(-FLT_MAX, -FLT_MAX), false);
  Frame();
}

void UiDriver::PressKey(ImGuiKey key) {
  ImGuiIO& io = ImGui::GetIO();
  ui::compat::SetKey(io, key, true);
  Frame();
  ui::compat::SetKey(io, key, false);
  Frame();
}

// The characters go to whichever field is active in the next frame, so click into one first; ImGui
// empties the queue when the frame ends.
void UiDriver::Type(const std::string& utf8) {
  ImGui::GetIO().AddInputCharactersUTF8(utf8.c_str());
  Frame();
}

double UiDriver::Time() const { return ctx_->Time; }

}  // namespace velmora::test
