// The input queue between the window and the interface library: clicks and key taps that come
// and go within one frame, bursts spread over frames, the order of characters and keys, and the
// focus loss that releases everything.
#include "ui/input_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "imgui.h"

namespace velmora {
namespace {

using platform::InputEvent;

constexpr int kBackspace = 8;
constexpr int kCtrl = 17;
constexpr int kEnd = 35;

InputEvent Button(bool down, ImVec2 at, int button = 0) {
  InputEvent e;
  e.kind = InputEvent::Kind::kMouseButton;
  e.code = button;
  e.down = down;
  e.x = at.x;
  e.y = at.y;
  return e;
}

InputEvent Key(int code, bool down, InputEvent::Modifier modifier = InputEvent::Modifier::kNone) {
  InputEvent e;
  e.kind = InputEvent::Kind::kKey;
  e.code = code;
  e.down = down;
  e.modifier = modifier;
  return e;
}

InputEvent Char(char c) {
  InputEvent e;
  e.kind = InputEvent::Kind::kChar;
  e.code = static_cast<unsigned char>(c);
  return e;
}

// The centre of the last item drawn.
ImVec2 Centre() {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  return ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2);
}

// An interface context without a back end; every frame feeds the queue first, as the window
// loop does.
class QueueFrames {
 public:
  QueueFrames() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400, 300);
    io.DeltaTime = 1.0f / 60;
    io.KeyMap[ImGuiKey_Backspace] = kBackspace;
    io.KeyMap[ImGuiKey_End] = kEnd;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  }
  ~QueueFrames() { ImGui::DestroyContext(); }

  void Frame(const std::function<void()>& draw) {
    queue.Feed(ImGui::GetIO());
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##w", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    ImGui::Render();
  }

  // Frames until the queue is empty and one more; the number of frames run.
  int Drain(const std::function<void()>& draw) {
    int frames = 0;
    while (queue.Pending() && frames < 1000) {
      Frame(draw);
      ++frames;
    }
    Frame(draw);
    return frames + 1;
  }

  ui::InputQueue queue;
};

TEST(InputQueue, ClicksWithinOneFrameEachLandOnTheirButton) {
  QueueFrames f;
  int clicks_a = 0, clicks_b = 0;
  ImVec2 centre_a, centre_b;
  const auto draw = [&] {
    if (ImGui::Button("A", ImVec2(100, 40))) ++clicks_a;
    centre_a = Centre();
    if (ImGui::Button("B", ImVec2(100, 40))) ++clicks_b;
    centre_b = Centre();
  };
  f.Frame(draw);

  // One press and release between two frames: a 10 ms click on a slow frame.
  f.queue.Push({Button(true, centre_a), Button(false, centre_a)});
  f.Drain(draw);
  EXPECT_EQ(clicks_a, 1);

  // Two clicks on A and one on B, all between two frames: each is seen, where it happened.
  f.queue.Push({Button(true, centre_a), Button(false, centre_a), Button(true, centre_a), Button(false, centre_a),
                Button(true, centre_b), Button(false, centre_b)});
  f.Drain(draw);
  EXPECT_EQ(clicks_a, 3);
  EXPECT_EQ(clicks_b, 1);
}

TEST(InputQueue, ThirtyKeyTapsInFiveFramesAreThirtyPresses) {
  QueueFrames f;
  char text[64];
  std::memset(text, 0, sizeof(text));
  std::memset(text, 'x', 40);
  bool first = true;
  const auto draw = [&] {
    if (first) ImGui::SetKeyboardFocusHere();
    first = false;
    ImGui::InputText("##filter", text, sizeof(text));
  };
  f.Frame(draw);
  f.Frame(draw);
  // Focused from the keyboard, the field has its text selected: End puts the cursor after it.
  f.queue.Push({Key(kEnd, true), Key(kEnd, false)});
  f.Drain(draw);
  ASSERT_TRUE(ImGui::IsAnyItemActive());
  ASSERT_EQ(std::strlen(text), 40u);

  // Six taps arrive during each of five frames (12 ms apart at 60 frames a second).
  for (int frame = 0; frame < 5; ++frame) {
    for (int tap = 0; tap < 6; ++tap) f.queue.Push({Key(kBackspace, true), Key(kBackspace, false)});
    f.Frame(draw);
  }
  const int frames = f.Drain(draw);
  EXPECT_EQ(std::strlen(text), 10u);
  // One transition a frame: the burst takes about twice as many frames as taps, not more.
  EXPECT_LE(frames + 5, 62);
}

TEST(InputQueue, CharactersAreAllTypedInTheirOrderWithTheKeys) {
  QueueFrames f;
  char text[64] = {};
  bool first = true;
  const auto draw = [&] {
    if (first) ImGui::SetKeyboardFocusHere();
    first = false;
    ImGui::InputText("##filter", text, sizeof(text));
  };
  f.Frame(draw);
  f.Frame(draw);

  // "abc", then a typo and its correction, all between two frames: a Backspace that came after
  // a character removes that character, and the character after it stays.
  f.queue.Push({Char('a'), Char('b'), Char('c'), Char('q'), Key(kBackspace, true), Key(kBackspace, false), Char('d')});
  f.Drain(draw);
  EXPECT_STREQ(text, "abcd");
}

TEST(InputQueue, LosingTheFocusReleasesHeldKeysAndButtons) {
  QueueFrames f;
  const auto draw = [] {};
  f.queue.Push({Key(kCtrl, true, InputEvent::Modifier::kCtrl), Button(true, ImVec2(5, 5))});
  f.Frame(draw);
  EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
  EXPECT_TRUE(ImGui::GetIO().MouseDown[0]);

  InputEvent lost;
  lost.kind = InputEvent::Kind::kFocus;
  lost.down = false;
  f.queue.Push(lost);
  f.Frame(draw);
  f.Frame(draw);
  EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
  EXPECT_FALSE(ImGui::GetIO().KeysDown[kCtrl]);
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

}  // namespace
}  // namespace velmora
