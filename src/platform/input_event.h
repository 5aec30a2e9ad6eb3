// One input event of the window, as it arrived. The window only records them; the interface
// layer hands them to the interface library at a pace the library can see (ui/input_queue.h).
#pragma once

namespace velmora::platform {

struct InputEvent {
  enum class Kind {
    kMouseButton,  // code: the button (0 left, 1 right, 2 middle, 3-4 extra); x, y: where it happened
    kWheel,        // x: horizontal steps, y: vertical steps
    kKey,          // code: the back end's key index (the one its key map uses), below 512
    kChar,         // code: a character (UTF-32), or one UTF-16 unit when utf16
    kFocus,        // down: the window gained the keyboard focus, else lost it
  };
  // Which modifier a key is, so that the modifier flags follow the queued key state.
  enum class Modifier { kNone, kCtrl, kShift, kAlt, kSuper };

  Kind kind = Kind::kKey;
  int code = 0;
  bool down = false;  // pressed (button, key) or focused (focus)
  Modifier modifier = Modifier::kNone;
  float x = 0;
  float y = 0;
  bool utf16 = false;
};

}  // namespace velmora::platform
