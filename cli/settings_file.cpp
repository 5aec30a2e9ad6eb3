// The one reader of --settings FILE shared by the subcommands that build a connection.
#include <nlohmann/json.hpp>

#include "app/servers_store.h"
#include "cli/command.h"

namespace velmora::cli {
namespace {

// A file is a whole servers.json when its top level is the legacy node array or an object with
// any of that document's members; otherwise an object is taken as a bare settings object.
bool IsServersDocument(const nlohmann::json& root) {
  if (root.is_array()) return true;
  for (const char* key : {"servers", "settings", "expire", "sub_url", "sub_name", "selected_url"}) {
    if (root.contains(key)) return true;
  }
  return false;
}

}  // namespace

bool ReadSettingsFile(const std::string& path, Settings& out, int& exit_code) {
  // Read as the client reads its own data files: a regular file only, within the size cap.
  std::string text;
  Message error;
  if (!ReadDataFile(path, text, error)) {
    exit_code = UsageError(Message(TextId::CliCannotReadWhy, path, error));
    return false;
  }
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false, false);
  if (root.is_discarded() || !(root.is_object() || root.is_array())) {
    exit_code = UsageError(Message(TextId::CliNotSettings, path));
    return false;
  }
  out = IsServersDocument(root) ? ParseServersText(text).settings : ReadSettingsObject(root);
  return true;
}

}  // namespace velmora::cli
