// Windows holds no shutdown inhibitor: the windows of the client and of velmora-cli put the
// proxy back while WM_ENDSESSION waits for them.
#include "platform/shutdown_delay.h"

namespace velmora::platform {

struct ShutdownDelay::State {};

ShutdownDelay::ShutdownDelay() : state_(std::make_unique<State>()) {}
ShutdownDelay::~ShutdownDelay() = default;
void ShutdownDelay::Hold(const std::string&, std::function<void()>) {}
void ShutdownDelay::Release() {}
bool ShutdownDelay::Held() const { return false; }

}  // namespace velmora::platform
