// The input queue's frame share: one transition per key and button per frame, in order.
#include "ui/input_queue.h"

namespace velmora::ui {

using platform::InputEvent;

void InputQueue::Push(const InputEvent& event) {
  events_.push_back(event);
  if (event.kind == InputEvent::Kind::kMouseButton) ++buttons_waiting_;
}

void InputQueue::Push(const std::vector<InputEvent>& events) {
  for (const InputEvent& e : events) Push(e);
}

void InputQueue::Feed(ImGuiIO& io) {
  bool key_changed[kKeys] = {};
  bool any_key_changed = false;
  unsigned buttons_changed = 0;
  bool button_fed = false;
  bool wheeled = false;

  while (!events_.empty()) {
    const InputEvent& e = events_.front();
    bool wait = false;
    switch (e.kind) {
      case InputEvent::Kind::kMouseButton: {
        if (e.code < 0 || e.code >= kButtons) break;
        const ImVec2 at(e.x, e.y);
        const bool moved = button_fed && (at.x != pointer_.x || at.y != pointer_.y);
        if (buttons_[e.code] != e.down) {
          if ((buttons_changed & (1u << e.code)) != 0 || wheeled || (buttons_changed != 0 && moved)) {
            wait = true;
            break;
          }
          buttons_[e.code] = e.down;
          buttons_changed |= 1u << e.code;
        }
        pointer_ = at;
        button_fed = true;
        break;
      }
      case InputEvent::Kind::kWheel:
        if (buttons_changed != 0) {
          wait = true;
          break;
        }
        io.MouseWheelH += e.x;
        io.MouseWheel += e.y;
        wheeled = true;
        break;
      case InputEvent::Kind::kKey:
        if (e.code < 0 || e.code >= kKeys) break;
        if (keys_[e.code] != e.down) {
          if (key_changed[e.code]) {
            wait = true;
            break;
          }
          keys_[e.code] = e.down;
          key_changed[e.code] = true;
          any_key_changed = true;
        }
        modifier_of_[e.code] = e.modifier;
        break;
      case InputEvent::Kind::kChar:
        if (any_key_changed || buttons_changed != 0) {
          wait = true;
          break;
        }
        if (e.utf16) {
          if (e.code > 0 && e.code < 0x10000) io.AddInputCharacterUTF16(static_cast<ImWchar16>(e.code));
        } else if (e.code > 0 && e.code <= 0x10FFFF) {
          io.AddInputCharacter(static_cast<unsigned int>(e.code));
        }
        break;
      case InputEvent::Kind::kFocus:
        // The library forgets every key and button when the window loses the focus (their
        // releases go to another window); so does the queue.
        io.AddFocusEvent(e.down);
        if (!e.down) {
          for (bool& k : keys_) k = false;
          for (bool& b : buttons_) b = false;
        }
        break;
    }
    if (wait) break;
    if (e.kind == InputEvent::Kind::kMouseButton) --buttons_waiting_;
    events_.pop_front();
  }

  for (int k = 0; k < kKeys; ++k) io.KeysDown[k] = keys_[k];
  for (int b = 0; b < kButtons; ++b) io.MouseDown[b] = buttons_[b];
  bool ctrl = false, shift = false, alt = false, super = false;
  for (int k = 0; k < kKeys; ++k) {
    if (!keys_[k]) continue;
    switch (modifier_of_[k]) {
      case InputEvent::Modifier::kCtrl: ctrl = true; break;
      case InputEvent::Modifier::kShift: shift = true; break;
      case InputEvent::Modifier::kAlt: alt = true; break;
      case InputEvent::Modifier::kSuper: super = true; break;
      case InputEvent::Modifier::kNone: break;
    }
  }
  io.KeyCtrl = ctrl;
  io.KeyShift = shift;
  io.KeyAlt = alt;
  io.KeySuper = super;
  // While clicks are fed, the pointer stays where they happened, so that a release fed frames
  // after its press still lands on the item that was pressed; a click still waiting behind other
  // events has the pointer over its place already.
  if (!button_fed && buttons_waiting_ > 0) {
    for (const InputEvent& e : events_) {
      if (e.kind != InputEvent::Kind::kMouseButton) continue;
      pointer_ = ImVec2(e.x, e.y);
      break;
    }
  }
  if (button_fed || buttons_waiting_ > 0) io.MousePos = pointer_;
}

}  // namespace velmora::ui
