// The locks a command takes before it changes a data directory's stored list: never while the
// client's window runs on the directory (it holds the list in memory and would save over the
// change), and the store lock from load to save, so two writers never lose each other's changes.
#pragma once
#include <filesystem>
#include <string>

#include "app/app.h"
#include "base/texts.h"
#include "platform/file_lock.h"

namespace velmora::cli {

struct StoreChangeLocks {
  platform::FileLock client;
  platform::FileLock store;
  bool store_held = false;  // false where no lock file can be made; the save then tells why
};

// What the refusals say, as catalogue keys: `unchanged` ends both ("nothing was imported"),
// `in_window` tells what to do instead while the window runs, `other_writer` names the writer
// waited for (its values: the directory and the seconds waited).
struct StoreChangeWords {
  TextId unchanged;
  TextId in_window;
  TextId other_writer;
};

// Creates the directory and takes both locks, waiting up to wait_ms for another writer. False
// after printing the refusal on standard error.
bool LockStoreForChange(const std::filesystem::path& dir, int wait_ms, StoreChangeLocks& locks,
                        const StoreChangeWords& words);

// The options of an App that a command runs headless on dir under these locks: no background
// work, no question to the system about autostart.
AppOptions HeadlessAppOptions(const std::filesystem::path& dir, const StoreChangeLocks& locks);

}  // namespace velmora::cli
