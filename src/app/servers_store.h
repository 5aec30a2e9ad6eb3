// servers.json: the whole stored state (nodes, subscription fields, settings) in one JSON file.
// Loading never fails (anything unusable takes its initial value); saving replaces the file
// atomically and durably.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/records.h"
#include "base/texts.h"

namespace velmora {

class EventLog;

// Reads a settings object by the loader's type rules: each key only from its own JSON type,
// url_target also from a boolean or a floating point number; everything else, and every value
// WithAllowedValues refuses, keeps its initial value.
Settings ReadSettingsObject(const nlohmann::json& object);
// The settings object as servers.json stores it.
nlohmann::json SettingsObject(const Settings& settings);

// The subscriptions as servers.json stores them (one object per subscription, an error as its
// catalogue key and values so it reads in either language), and back by the loader's rules: an
// element without a string id and url, or repeating an id, is left out; every other member only
// from its own JSON type, else its initial value.
nlohmann::json SubscriptionsArray(const std::vector<Subscription>& subscriptions);
std::vector<Subscription> ReadSubscriptionsArray(const nlohmann::json& array);
nlohmann::json MessageJson(const Message& message);
// A text stays a text; a key this client does not know reads as empty.
Message ReadMessageJson(const nlohmann::json& value);

enum class StoreFileStatus {
  Missing,     // could not be opened
  Empty,       // opened, no bytes
  Parsed,      // parsed as JSON (whatever its shape)
  Unparsable,  // has bytes but is not JSON, or is no regular file, or is larger than the cap
};

// The most servers.json may hold: a few hundred thousand keys, far beyond any real list.
inline constexpr size_t kMaxServersFileBytes = 64u << 20;

// Writers of a data directory's servers.json hold this lock (exclusively) around load, change
// and save, so that two processes never save over each other's changes.
inline constexpr const char kStoreLockFileName[] = "servers.json.lock";

struct LoadedServers {
  StoredState state;
  StoreFileStatus status = StoreFileStatus::Missing;
};

// The document's text -> state. parsed is false when the text is not JSON.
StoredState ParseServersText(std::string_view text, bool* parsed = nullptr);
LoadedServers ReadServersFile(const std::filesystem::path& path);

// The file's head: every member before the node list's first node, which is all but the list in
// the file this client writes (the list comes last), so a start has its settings at once.
struct ServersHead {
  LoadedServers loaded;    // the members read; the whole state when whole
  bool whole = false;      // read to the end: no node in the list, or nothing to read
  bool settings = false;   // the settings came before the list
  uint64_t file_bytes = 0;
};
ServersHead ReadServersHead(const std::filesystem::path& path);
// The stored settings: from the head when they come before the list, else from the whole file.
Settings ReadStoredSettings(const std::filesystem::path& path);
StoredState LoadServers(const std::filesystem::path& path);

// The document, indented: indent 2, raw UTF-8, keys in byte order, no final newline. The file
// holds the same document without the white space (CompactServersText).
std::string SerializeServers(const StoredState& state);
std::string CompactServersText(const StoredState& state);
// Writes the compact document; error (when given) receives the reason of a failure.
bool SaveServers(const std::filesystem::path& path, const StoredState& state, Message* error = nullptr);

// The servers.json of one data directory, as App uses it. It remembers a file that existed
// with content but did not parse (or was no regular file), and before the first save would
// overwrite it, moves it aside as servers.json.corrupt (replacing an older one) so the user's
// list can still be recovered. Each save holds the directory's store lock, unless the owner
// holds it already for the store's whole life (lock_held).
class ServersStore {
 public:
  explicit ServersStore(std::filesystem::path path, bool lock_held = false)
      : path_(std::move(path)), lock_held_(lock_held) {}

  StoredState Load();
  // False when the state could not be written; logs SaveFileFailed with the path and the reason
  // then, and LastError() holds the reason until the next successful save.
  bool Save(const StoredState& state, EventLog& log);
  // The same for a document already written (the writer thread's part). A document larger than
  // the most a load reads is refused, and the file keeps what it held.
  bool SaveText(const std::string& document, EventLog& log);
  const Message& LastError() const { return last_error_; }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path CorruptPath() const;
  std::filesystem::path LockPath() const;

 private:
  bool SaveLocked(const std::string& document, EventLog& log, bool locked);
  void RemoveStaleTemporaries() const;

  std::filesystem::path path_;
  bool lock_held_ = false;
  bool set_aside_pending_ = false;
  Message last_error_;
};

}  // namespace velmora
