// servers.json: the whole stored state (nodes, subscription fields, settings) in one JSON file.
// Loading never fails (anything unusable takes its initial value); saving replaces the file
// atomically and durably.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/records.h"

namespace velmora {

class EventLog;

// Reads a settings object by the loader's type rules: each key only from its own JSON type,
// url_target also from a boolean or a floating point number; everything else keeps its
// initial value.
Settings ReadSettingsObject(const nlohmann::json& object);

enum class StoreFileStatus {
  Missing,     // could not be opened
  Empty,       // opened, no bytes
  Parsed,      // parsed as JSON (whatever its shape)
  Unparsable,  // has bytes but is not JSON
};

struct LoadedServers {
  StoredState state;
  StoreFileStatus status = StoreFileStatus::Missing;
};

// The document's text -> state. parsed is false when the text is not JSON.
StoredState ParseServersText(std::string_view text, bool* parsed = nullptr);
LoadedServers ReadServersFile(const std::filesystem::path& path);
StoredState LoadServers(const std::filesystem::path& path);

// The document exactly as written: indent 2, raw UTF-8, keys in byte order, no final newline.
std::string SerializeServers(const StoredState& state);
bool SaveServers(const std::filesystem::path& path, const StoredState& state);

// The servers.json of one data directory, as App uses it. It remembers a file that existed
// with content but did not parse, and before the first save would overwrite it, moves it aside
// as servers.json.corrupt (replacing an older one) so the user's list can still be recovered.
class ServersStore {
 public:
  explicit ServersStore(std::filesystem::path path) : path_(std::move(path)) {}

  StoredState Load();
  // False when the state could not be written; logs "Не удалось сохранить <path>" then.
  bool Save(const StoredState& state, EventLog& log);

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path CorruptPath() const;

 private:
  std::filesystem::path path_;
  bool set_aside_pending_ = false;
};

}  // namespace velmora
