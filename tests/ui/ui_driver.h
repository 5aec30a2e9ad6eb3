// Headless driver for the screens: an ImGui context with a built font atlas and no back end runs
// the real drawing code frame by frame, finds widgets by the "##id" suffix of the label the item
// hooks recorded, and clicks them with synthetic mouse input held for whole frames.
#pragma once
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"
#include "ui/item_hooks.h"

namespace velmora::test {

// Thrown when a widget the test asks for was not drawn: gtest ends the test with its message.
class MissingWidget : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SeenItem {
  ImGuiID id = 0;
  ImRect rect;
  std::string label;  // full label, "text##id"; empty for items drawn without one
  ImGuiItemStatusFlags flags = 0;
};

class UiDriver : public ui::ItemSink {
 public:
  // draw runs between NewFrame and Render of every frame.
  explicit UiDriver(std::function<void()> draw, ImVec2 display = ImVec2(460, 800));
  ~UiDriver() override;
  UiDriver(const UiDriver&) = delete;
  UiDriver& operator=(const UiDriver&) = delete;

  // Replaces the built-in font (Latin only) with the system's DejaVu Sans with Cyrillic and the
  // interface's symbols, so that ScreenText reads Russian too. Call before the first frame;
  // false when the file is missing.
  bool UseTextFont();

  void Frame();
  void Frames(int count);
  // Runs frames (5 ms apart) until done() holds after one; false when timeout_ms passed first.
  bool FramesUntil(const std::function<bool()>& done, int timeout_ms = 20000);

  // The item of the last frame whose label ends in id ("##conn"), or null.
  const SeenItem* Find(std::string_view id) const;
  // As Find, but a missing widget throws MissingWidget naming the ids that were drawn.
  const SeenItem& Get(std::string_view id) const;
  // The visible text of the widget: its label up to "##".
  std::string Text(std::string_view id) const;
  bool Has(std::string_view id) const { return Find(id) != nullptr; }
  // Items with a label drawn in the last frame.
  const std::vector<SeenItem>& Items() const { return last_; }
  // Every item of the last frame whose label ends in id, in drawing order (rows drawn under
  // their own id scope share a label).
  std::vector<SeenItem> All(std::string_view id) const;

  // Hovers the widget's centre for a frame, presses for a frame, releases for a frame (the click
  // lands in that frame), then moves the mouse away and runs one more frame.
  void Click(std::string_view id);
  // Moves the mouse over the widget and runs a frame.
  void Hover(std::string_view id);
  // The same click at a point of the screen.
  void ClickAt(ImVec2 pos);
  // Presses and releases the right button over the widget's centre (a context menu opens on the
  // release), then runs one more frame with the mouse still there.
  void RightClick(std::string_view id);
  // Presses at from, moves to to while held (one frame each), releases there.
  void Drag(ImVec2 from, ImVec2 to);
  void MoveMouseAway();
  // Holds the key down for a frame and releases it in the next.
  void PressKey(ImGuiKey key);
  void Type(const std::string& utf8);

  // From now on every frame also reads back the text it drew (every glyph of every draw list,
  // whoever drew it), line by line in drawing order. Blanks are not drawn, so they are not kept.
  void CaptureText(bool on) { capture_text_ = on; }
  const std::string& ScreenText() const { return screen_text_; }
  // The last frame drew text (compared without blanks, within one line).
  bool Shows(std::string_view text) const;
  // The text of the text field that has the keyboard now (also a read-only box clicked into),
  // or nothing when no field is active.
  std::optional<std::string> ActiveFieldText() const;

  double Time() const;
  ImGuiContext* Context() const { return ctx_; }

  // ItemSink.
  void ItemAdd(ImGuiID id, const ImRect& rect) override;
  void ItemInfo(ImGuiID id, const char* label, ImGuiItemStatusFlags flags) override;
  const char* FindLabel(ImGuiID id) override;

 private:
  SeenItem& Current(ImGuiID id);

  std::function<void()> draw_;
  ImGuiContext* ctx_ = nullptr;
  std::vector<SeenItem> current_;
  std::vector<SeenItem> last_;
  void ReadBackText();

  bool capture_text_ = false;
  std::string screen_text_;
};

}  // namespace velmora::test
