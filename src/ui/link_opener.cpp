// The link opener's worker: the desktop's handler is asked off the interface thread.
#include "ui/link_opener.h"

#include <utility>

namespace velmora::ui {

void LinkOpener::Open(platform::Desktop* desktop, const UiQueuePtr& queue, std::vector<std::string> targets,
                      std::function<void(bool opened)> done) {
  if (desktop == nullptr || !queue) {
    done(false);
    return;
  }
  const bool started = workers_.Start([desktop, queue, targets = std::move(targets), done](std::stop_token) {
    bool opened = false;
    for (const std::string& target : targets) {
      if ((opened = desktop->ShellOpen(target))) break;
    }
    queue->Post([done, opened] { done(opened); });
  });
  if (!started) done(false);
}

}  // namespace velmora::ui
