// Taking a data directory's client and store locks before a change of its stored list.
#include "cli/store_change.h"

#include <iostream>

#include "app/servers_store.h"
#include "base/path_text.h"
#include "cli/command.h"

namespace velmora::cli {

bool LockStoreForChange(const std::filesystem::path& dir, int wait_ms, StoreChangeLocks& locks,
                        const StoreChangeWords& words) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  platform::FileError why;
  if (platform::JoinClientRunningLock(dir, locks.client, &why) == platform::LockResult::Busy) {
    std::cerr << "velmora-cli: "
              << Say(Message(TextId::CliClientRunning, PathToUtf8(dir), Message(words.unchanged),
                             Message(words.in_window)))
              << "\n";
    return false;
  }
  const platform::LockResult store =
      locks.store.Acquire(dir / kStoreLockFileName, platform::LockMode::Exclusive, wait_ms, &why);
  if (store == platform::LockResult::Busy) {
    std::cerr << "velmora-cli: " << Say(Message(words.other_writer, PathToUtf8(dir), wait_ms / 1000)) << "; "
              << Say(Message(words.unchanged)) << "\n";
    return false;
  }
  locks.store_held = store == platform::LockResult::Held;
  return true;
}

AppOptions HeadlessAppOptions(const std::filesystem::path& dir, const StoreChangeLocks& locks) {
  AppOptions options;
  options.data_dir = dir;
  options.start_background_work = false;
  // The tool shows no autostart switch: the system is not asked (on Windows that is a round trip
  // to the Task Scheduler service for every run).
  options.system.is_autostart_enabled = [] { return false; };
  // Without a lock file (a directory we may not write) the save itself reports why it failed.
  options.store_lock_held = locks.store_held;
  return options;
}

}  // namespace velmora::cli
