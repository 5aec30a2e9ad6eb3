// Opening links without holding the window up: the desktop's handler may take seconds to answer,
// so each open runs on a worker of the opener, and its outcome comes back to the interface thread.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/task_group.h"
#include "base/ui_queue.h"
#include "platform/desktop.h"

namespace velmora::ui {

class LinkOpener {
 public:
  // Tries targets in turn on a worker until one opens, then runs done(opened) on the interface
  // thread through queue. Without a desktop, done(false) runs at once.
  void Open(platform::Desktop* desktop, const UiQueuePtr& queue, std::vector<std::string> targets,
            std::function<void(bool opened)> done);
  // Opens started and not yet answered (tests).
  size_t Running() const { return workers_.Running(); }

 private:
  TaskGroup workers_;  // stopped and joined with the opener, before the desktop goes
};

}  // namespace velmora::ui
