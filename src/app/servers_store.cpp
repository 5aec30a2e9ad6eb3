// Loading and saving servers.json with the per-key type rules and the legacy array format.
#include "app/servers_store.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/servers_document.h"
#include "base/system_texts.h"
#include "base/event_log.h"
#include "base/path_text.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"

namespace velmora {
namespace {

using Json = nlohmann::json;

// Turns the stored state into JSON text and back, and guards servers.json while it is replaced.
// Reading is tolerant: a missing key or a value of the wrong type leaves the field's default, and
// text that does not parse gives a default state. ServersStore::Load remembers an unreadable file,
// and the next save moves it aside before writing, so Load has to run first for that file to be
// kept. Save takes the directory's lock unless it is already held, then SaveLocked cleans up, sets
// aside and writes.
void ReadString(const Json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) out = it->get<std::string>();
}

void ReadBool(const Json& obj, const char* key, bool& out) {
  const auto it = obj.find(key);
  if (it != obj.end() && it->is_boolean()) out = it->get<bool>();
}

// Both limits are exact as doubles, and NaN fails the comparisons, so a value that passes can be
// cast to int32_t.
bool FitsInt32(double v) {
  return v >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
         v <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

// An integer JSON number (signed or unsigned) that fits the 32-bit field.
bool IntegerValue(const Json& v, int32_t& out) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values. Read
  // as int64_t, 18446744073709551615 would turn into -1 and pass for a failed ping.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    out = static_cast<int32_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(i);
    return true;
  }
  return false;
}

}  // namespace

Json SettingsObject(const Settings& s) {
  Json obj = Json::object();
  obj["route"] = s.route;
  obj["mode"] = s.mode;
  obj["dns"] = s.dns;
  obj["adblock"] = s.adblock;
  obj["fragment"] = s.fragment;
  obj["ip_prefer"] = s.ip_prefer;
  obj["allow_lan"] = s.allow_lan;
  obj["mux"] = s.mux;
  obj["insecure"] = s.insecure;
  obj["autoconnect"] = s.autoconnect;
  obj["game_mode"] = s.game_mode;
  obj["reduce_motion"] = s.reduce_motion;
  obj["failover"] = s.failover;
  obj["theme"] = s.theme;
  obj["lang"] = s.lang;
  obj["ping_method"] = s.ping_method;
  obj["url_target"] = s.url_target;
  // Written only when they hold something, so a file without rules stays as it always was.
  if (!s.rules.empty()) {
    Json rules = Json::array();
    for (const UserRule& rule : s.rules) rules.push_back({{"action", rule.action}, {"match", rule.match}, {"on", rule.on}});
    obj["rules"] = std::move(rules);
  }
  if (s.apps_mode != kAppsModeDirect) obj["apps_mode"] = s.apps_mode;
  if (!s.close_action.empty()) obj["close_action"] = s.close_action;
  return obj;
}

namespace {

// The stored rules that still read as rules: each element an object with a known action and a
// match the rule parser accepts (it is put in canonical form); "on" is true unless it is false.
// Anything else (an element edited by hand into something no rule is) is left out.
std::vector<UserRule> ReadRules(const Json& array) {
  std::vector<UserRule> rules;
  if (!array.is_array()) return rules;
  for (const Json& element : array) {
    if (!element.is_object()) continue;
    std::string action, match;
    ReadString(element, "action", action);
    ReadString(element, "match", match);
    RuleError error;
    std::optional<UserRule> rule = ParseRuleLine(action + " " + match, error);
    if (action != kRuleProxy && action != kRuleDirect && action != kRuleBlock) continue;
    if (!rule || match.empty()) continue;
    ReadBool(element, "on", rule->on);
    rules.push_back(std::move(*rule));
  }
  return rules;
}

// How long a save waits for another writer of the same directory (an import from the command
// line) before it reports failure; the interface thread waits, so this stays short.
constexpr int kStoreLockWaitMs = 3000;

}  // namespace

Settings ReadSettingsObject(const Json& obj) {
  Settings s;
  if (!obj.is_object()) return s;
  ReadString(obj, "route", s.route);
  ReadString(obj, "mode", s.mode);
  ReadString(obj, "dns", s.dns);
  ReadBool(obj, "adblock", s.adblock);
  ReadBool(obj, "fragment", s.fragment);
  ReadString(obj, "ip_prefer", s.ip_prefer);
  ReadBool(obj, "allow_lan", s.allow_lan);
  ReadBool(obj, "mux", s.mux);
  ReadBool(obj, "insecure", s.insecure);
  ReadBool(obj, "autoconnect", s.autoconnect);
  ReadBool(obj, "game_mode", s.game_mode);
  ReadBool(obj, "reduce_motion", s.reduce_motion);
  ReadBool(obj, "failover", s.failover);
  ReadString(obj, "theme", s.theme);
  ReadString(obj, "lang", s.lang);
  ReadString(obj, "ping_method", s.ping_method);
  if (const auto rules = obj.find("rules"); rules != obj.end()) s.rules = ReadRules(*rules);
  ReadString(obj, "apps_mode", s.apps_mode);
  ReadString(obj, "close_action", s.close_action);
  const auto target = obj.find("url_target");
  if (target != obj.end()) {
    if (target->is_boolean()) {
      s.url_target = target->get<bool>() ? 1 : 0;
    } else if (target->is_number_float()) {
      const double v = std::trunc(target->get<double>());
      if (FitsInt32(v)) s.url_target = static_cast<int32_t>(v);
    } else {
      IntegerValue(*target, s.url_target);
    }
  }
  return WithAllowedValues(s);
}

Json MessageJson(const Message& message) {
  if (!message.keyed()) return message.Render(true);
  Json values = Json::array();
  for (const Message& value : message.values()) values.push_back(MessageJson(value));
  return Json{{"key", TextKeyName(message.key())}, {"values", std::move(values)}};
}

namespace {

// Values nest no deeper than the client ever nests them; a file edited into more reads as empty.
constexpr int kMaxMessageDepth = 8;

Message ReadMessageAt(const Json& value, int depth) {
  if (value.is_string()) return Message(value.get<std::string>());
  if (!value.is_object() || depth > kMaxMessageDepth) return {};
  const auto key = value.find("key");
  if (key == value.end() || !key->is_string()) return {};
  const std::optional<TextId> id = TextIdNamed(key->get<std::string>());
  if (!id) return {};
  std::vector<Message> values;
  if (const auto list = value.find("values"); list != value.end() && list->is_array()) {
    for (const Json& v : *list) values.push_back(ReadMessageAt(v, depth + 1));
  }
  return Message::WithValues(*id, std::move(values));
}

void ReadInt64(const Json& obj, const char* key, int64_t& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) return;
  if (it->is_number_unsigned()) {
    const auto u = it->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) out = static_cast<int64_t>(u);
  } else if (it->is_number_integer()) {
    out = it->get<int64_t>();
  }
}

void ReadHours(const Json& obj, const char* key, int32_t& out) {
  int64_t hours = out;
  ReadInt64(obj, key, hours);
  if (hours >= 0 && hours <= kMaxRefreshHours) out = static_cast<int32_t>(hours);
}

Json CountOrNull(int64_t value) { return value < 0 ? Json(nullptr) : Json(value); }

}  // namespace

Message ReadMessageJson(const Json& value) { return ReadMessageAt(value, 0); }

Json SubscriptionsArray(const std::vector<Subscription>& subscriptions) {
  Json array = Json::array();
  for (const Subscription& sub : subscriptions) {
    Json obj = Json::object();
    obj["id"] = sub.id;
    obj["url"] = sub.url;
    obj["name"] = sub.name;
    obj["title"] = sub.title;
    obj["every_hours"] = sub.every_hours;
    obj["provider_hours"] = sub.provider_hours;
    obj["updated_at"] = sub.updated_at;
    obj["checked_at"] = sub.checked_at;
    if (!sub.error.empty()) obj["error"] = MessageJson(sub.error);
    obj["upload"] = CountOrNull(sub.upload);
    obj["download"] = CountOrNull(sub.download);
    obj["total"] = CountOrNull(sub.total);
    obj["expire_at"] = CountOrNull(sub.expire_at);
    obj["expire"] = sub.expire;
    obj["headers"] = sub.headers;
    if (!sub.anon_id.empty()) obj["anon_id"] = sub.anon_id;
    array.push_back(std::move(obj));
  }
  return array;
}

std::vector<Subscription> ReadSubscriptionsArray(const Json& array) {
  std::vector<Subscription> subscriptions;
  if (!array.is_array()) return subscriptions;
  for (const Json& element : array) {
    if (!element.is_object()) continue;
    Subscription sub;
    ReadString(element, "id", sub.id);
    ReadString(element, "url", sub.url);
    if (sub.id.empty() || sub.url.empty()) continue;
    const bool repeated = std::any_of(subscriptions.begin(), subscriptions.end(),
                                      [&](const Subscription& other) { return other.id == sub.id; });
    if (repeated) continue;
    ReadString(element, "name", sub.name);
    ReadString(element, "title", sub.title);
    ReadHours(element, "every_hours", sub.every_hours);
    ReadHours(element, "provider_hours", sub.provider_hours);
    ReadInt64(element, "updated_at", sub.updated_at);
    ReadInt64(element, "checked_at", sub.checked_at);
    if (const auto error = element.find("error"); error != element.end()) sub.error = ReadMessageJson(*error);
    ReadInt64(element, "upload", sub.upload);
    ReadInt64(element, "download", sub.download);
    ReadInt64(element, "total", sub.total);
    ReadInt64(element, "expire_at", sub.expire_at);
    for (int64_t* count : {&sub.upload, &sub.download, &sub.total, &sub.expire_at}) {
      if (*count < 0) *count = kUnknown;
    }
    ReadString(element, "expire", sub.expire);
    std::string headers;
    ReadString(element, "headers", headers);
    if (headers == kHeadersAnonymous || headers == kHeadersOff) sub.headers = headers;
    ReadString(element, "anon_id", sub.anon_id);
    subscriptions.push_back(std::move(sub));
  }
  return subscriptions;
}

StoredState LoadServers(const std::filesystem::path& path) { return ReadServersFile(path).state; }

std::string SerializeServers(const StoredState& state) { return DocumentText(SnapshotOf(state), true); }

std::string CompactServersText(const StoredState& state) { return DocumentText(SnapshotOf(state), false); }

bool SaveServers(const std::filesystem::path& path, const StoredState& state, Message* error) {
  platform::FileError reason;
  if (platform::WriteFileDurably(path, CompactServersText(state), &reason)) return true;
  if (error) *error = FileErrorMessage(reason);
  return false;
}

std::filesystem::path ServersStore::CorruptPath() const {
  std::filesystem::path p = path_;
  // Appending with += extends the file name itself, giving servers.json.corrupt in the same
  // directory; /= would add a path component.
  p += ".corrupt";
  return p;
}

std::filesystem::path ServersStore::LockPath() const { return path_.parent_path() / kStoreLockFileName; }

StoredState ServersStore::Load() {
  LoadedServers loaded = ReadServersFile(path_);
  // Each load decides this afresh, so a later successful read cancels a pending set-aside.
  set_aside_pending_ = loaded.status == StoreFileStatus::Unparsable;
  return std::move(loaded.state);
}

bool ServersStore::Save(const StoredState& state, EventLog& log) { return SaveText(CompactServersText(state), log); }

bool ServersStore::SaveText(const std::string& document, EventLog& log) {
  if (lock_held_) return SaveLocked(document, log, true);
  platform::FileLock lock;
  platform::FileError reason;
  // A directory where no lock file can be made cannot take the save either; the save's own
  // failure then tells the reason.
  const platform::LockResult locked =
      lock.Acquire(LockPath(), platform::LockMode::Exclusive, kStoreLockWaitMs, &reason);
  if (locked == platform::LockResult::Busy) {
    last_error_ = Message(TextId::StoreBusy, PathToUtf8(LockPath()));
    log.Log(Message(TextId::SaveFileFailed, PathToUtf8(path_), last_error_));
    return false;
  }
  return SaveLocked(document, log, locked == platform::LockResult::Held);
}

// Temporary files whose writer was killed before its move. Only called under the store lock,
// when no other writer of servers.json is between creating and moving its temporary file.
void ServersStore::RemoveStaleTemporaries() const {
  const std::string prefix = PathToUtf8(platform::TemporaryNamePrefix(path_).filename());
  std::error_code ec;
  // The error-code forms keep a directory that cannot be read from throwing; an error just ends
  // the loop, as the cleanup is not needed for the save.
  for (auto it = std::filesystem::directory_iterator(path_.parent_path(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = PathToUtf8(it->path().filename());
    std::error_code type_ec;
    // rfind with position 0 tests only the start of the name. A file that cannot be removed is
    // left for a later save.
    if (name.rfind(prefix, 0) == 0 && !it->is_directory(type_ec)) {
      std::error_code remove_ec;
      std::filesystem::remove(it->path(), remove_ec);
    }
  }
}

bool ServersStore::SaveLocked(const std::string& document, EventLog& log, bool locked) {
  const std::string shown = PathToUtf8(path_);
  // The next start would refuse the file, and then set the whole list aside: keep the old one.
  if (document.size() > kMaxServersFileBytes) {
    last_error_ = Message(TextId::StoredListTooLarge, document.size() >> 20, kMaxServersFileBytes >> 20);
    log.Log(Message(TextId::SaveFileFailed, shown, last_error_));
    return false;
  }
  if (locked) RemoveStaleTemporaries();
  if (set_aside_pending_) {
    // Keep the unreadable file for recovery; if even that fails, write nothing this time so
    // the old bytes are not lost, and try again on the next save.
    std::error_code ec;
    platform::FileError reason;
    if (platform::MoveFileReplacing(path_, CorruptPath(), &reason)) {
      log.Log(Message(TextId::FileSetAside, shown, PathToUtf8(CorruptPath())));
    } else if (std::filesystem::exists(path_, ec) || ec) {
      last_error_ = Message(TextId::SetAsideFailed, FileErrorMessage(reason));
      log.Log(Message(TextId::SaveFileFailed, shown, last_error_));
      return false;
    }
    set_aside_pending_ = false;
  }
  platform::FileError reason;
  if (!platform::WriteFileDurably(path_, document, &reason)) {
    last_error_ = FileErrorMessage(reason);
    log.Log(Message(TextId::SaveFileFailed, shown, last_error_));
    return false;
  }
  last_error_ = {};
  return true;
}

}  // namespace velmora
