// Holding the system's shutdown back for a moment while a proxy of ours is in force, so that the
// user's settings are put back first. Linux: a logind "delay" inhibitor for shutdown, taken on the
// system bus, and its PrepareForShutdown(true) signal. Windows: nothing here; the window and the
// command-line tool's session-end window restore on WM_ENDSESSION.
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace velmora::platform {

class ShutdownDelay {
 public:
  ShutdownDelay();
  ~ShutdownDelay();  // Release()
  ShutdownDelay(const ShutdownDelay&) = delete;
  ShutdownDelay& operator=(const ShutdownDelay&) = delete;

  // Takes the inhibitor in the background (nothing while it is held already) and calls
  // on_shutdown once, from a thread of its own, when the system announces that it shuts down.
  // Where there is no logind (or no system bus) nothing is held and nothing is called.
  void Hold(const std::string& why, std::function<void()> on_shutdown);
  // Lets a shutdown go on: the inhibitor is closed and the thread joined. Never from on_shutdown.
  void Release();
  // The inhibitor is taken (tests and diagnostics).
  bool Held() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::platform
