// The window's input events, fed to the interface library at a pace it can see. The library
// reads only the state of each key and button once per frame, so a press and its release within
// one frame (a touchpad tap, a quick click or keystroke while a frame is slow, automated typing)
// would never be seen. The queue hands over at most one press or release per key and per button
// each frame and keeps the rest, in order, for the frames after; characters are never dropped.
#pragma once
#include <cstddef>
#include <deque>
#include <vector>

#include "imgui.h"
#include "platform/input_event.h"

namespace velmora::ui {

class InputQueue {
 public:
  void Push(const platform::InputEvent& event);
  void Push(const std::vector<platform::InputEvent>& events);

  // This frame's share, between the back end's NewFrame and ImGui::NewFrame. The queue owns the
  // key, button and modifier state it writes into io every frame; the pointer position is set
  // to where a click happened while clicks are being fed, and left to the back end otherwise.
  // The order of the events is kept: the first that must wait stops this frame's share.
  // What waits: a second change of the same key or button, a character after a key or button
  // change (a text field reads the characters of a frame before its keys), the wheel after a
  // button change, and a button change at another position than the one fed before it.
  void Feed(ImGuiIO& io);

  // Events are still waiting: the next frame must come without waiting for new input.
  bool Pending() const { return !events_.empty(); }

 private:
  static constexpr int kKeys = 512;
  static constexpr int kButtons = 5;

  std::deque<platform::InputEvent> events_;
  size_t buttons_waiting_ = 0;  // button events among events_
  bool keys_[kKeys] = {};
  platform::InputEvent::Modifier modifier_of_[kKeys] = {};
  bool buttons_[kButtons] = {};
  ImVec2 pointer_;  // where the last fed button event happened
};

}  // namespace velmora::ui
