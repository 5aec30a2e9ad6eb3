// The system proxy's backup and restore rules, the same on every system; only reading and
// writing the settings themselves is per system.
#include "connection/system_proxy.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/system_texts.h"
#include "base/path_text.h"
#include "base/text.h"
#include "platform/file_io.h"
#include "platform/logon_restore.h"

namespace velmora {
namespace {

class PlatformStore : public ProxySettingsStore {
 public:
  bool Read(ProxySnapshot& out) override { return platform::ReadProxySnapshot(out); }
  bool Write(const ProxySnapshot& settings) override { return platform::WriteProxySettings(settings); }
};

class LogonRestore : public ProxyCompanion {
 public:
  void OursInForce(const std::filesystem::path& data_dir) override { platform::RegisterProxyRestoreAtLogon(data_dir); }
  void UsersBack(const std::filesystem::path& data_dir) override { platform::RemoveProxyRestoreAtLogon(data_dir); }
};

constexpr size_t kMaxProxyTextBytes = 32u << 10;
constexpr const char kAppliedServersKey[] = "applied_servers";
// A backup names the server of this tunnel and the one before it: a crash between rewriting the
// backup and setting the new server leaves the old one in force.
constexpr size_t kMaxAppliedServers = 2;

bool HasControlCharacters(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// One entry of a server list: [scheme=][scheme://]host[:port], host a name, an IPv4 address or
// [IPv6]; port 0..65535 (a desktop may store 0 beside a host it does not use).
bool IsServerEntry(std::string entry) {
  if (const size_t eq = entry.find('='); eq != std::string::npos) entry = entry.substr(eq + 1);
  if (const size_t scheme = entry.find("://"); scheme != std::string::npos) entry = entry.substr(scheme + 3);
  if (!entry.empty() && entry.back() == '/') entry.pop_back();
  std::string host = entry;
  std::string port;
  if (!entry.empty() && entry[0] == '[') {
    const size_t close = entry.find(']');
    if (close == std::string::npos) return false;
    host = entry.substr(0, close + 1);
    if (close + 1 < entry.size()) {
      if (entry[close + 1] != ':') return false;
      port = entry.substr(close + 2);
      if (port.empty()) return false;
    }
  } else if (const size_t colon = entry.rfind(':'); colon != std::string::npos) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty() || (host[0] != '[' && host.find_first_of(" \t:;=/\\") != std::string::npos)) return false;
  if (port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  if (!port.empty()) {
    if (std::stoi(port) > 65535) return false;
  }
  return true;
}

bool IsServerList(const std::string& server) {
  size_t start = 0;
  while (start <= server.size()) {
    const size_t end = std::min(server.find(';', start), server.size());
    const std::string entry = server.substr(start, end - start);
    if (!entry.empty() && !IsServerEntry(entry)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

ProxySettingsStore& SystemProxySettingsStore() {
  static PlatformStore store;
  return store;
}

ProxyCompanion& LogonRestoreCompanion() {
  static LogonRestore companion;
  return companion;
}

std::string ProxyBackupJson(const ProxySnapshot& s, const std::vector<std::string>& applied_servers) {
  nlohmann::json j = {{"enable", s.enable},         {"has_override", s.has_override}, {"has_server", s.has_server},
                      {"override", s.override},     {"server", s.server}};
  // The automatic configuration only where the system has one, so the five members stay as
  // they always were and an older build still reads the file.
  if (s.has_auto) {
    j["auto_config"] = s.auto_config;
    j["auto_config_url"] = s.auto_config_url;
    j["auto_detect"] = s.auto_detect;
  }
  if (!applied_servers.empty()) j[kAppliedServersKey] = applied_servers;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ProxySnapshot ParseProxyBackup(const std::string& text) {
  ProxySnapshot s;
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return s;
  auto number = j.find("enable");
  if (number != j.end() && number->is_number_unsigned()) {
    s.enable = number->get<uint32_t>();
  } else if (number != j.end() && number->is_number_integer() && number->get<int64_t>() >= 0) {
    s.enable = static_cast<uint32_t>(number->get<int64_t>());
  }
  auto text_of = [&j](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag_of = [&j](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  s.server = text_of("server");
  s.override = text_of("override");
  s.has_server = flag_of("has_server");
  s.has_override = flag_of("has_override");
  // A backup without these was written before they were kept: the automatic configuration
  // was never changed then, so it is left as it is.
  s.has_auto = j.contains("auto_config") || j.contains("auto_detect") || j.contains("auto_config_url");
  s.auto_config = flag_of("auto_config");
  s.auto_detect = flag_of("auto_detect");
  s.auto_config_url = text_of("auto_config_url");
  return s;
}

std::vector<std::string> ParseAppliedServers(const std::string& text) {
  std::vector<std::string> servers;
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return servers;
  const auto list = j.find(kAppliedServersKey);
  if (list == j.end() || !list->is_array()) return servers;
  for (const nlohmann::json& server : *list) {
    if (server.is_string()) servers.push_back(server.get<std::string>());
  }
  return servers;
}

Message ProxyBackupProblem(const std::string& text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Message(TextId::BackupNotJsonObject);
  const auto enable = j.find("enable");
  if (enable == j.end() || !enable->is_number_integer() ||
      (enable->is_number_unsigned() ? enable->get<uint64_t>() > std::numeric_limits<uint32_t>::max()
                                    : enable->get<int64_t>() < 0)) {
    return Message(TextId::BackupBadEnable);
  }
  for (const char* flag : {"has_server", "has_override"}) {
    const auto it = j.find(flag);
    if (it == j.end() || !it->is_boolean()) return Message(TextId::BackupNotBoolean, flag);
  }
  for (const char* key : {"server", "override"}) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return Message(TextId::BackupNotString, key);
    const std::string value = it->get<std::string>();
    if (value.size() > kMaxProxyTextBytes || HasControlCharacters(value)) {
      return Message(TextId::BackupBadText, key);
    }
  }
  if (!IsServerList(j["server"].get<std::string>())) return Message(TextId::BackupBadServer);
  // The automatic configuration's members are optional (older backups lack them); when present
  // they are checked like the rest.
  for (const char* flag : {"auto_config", "auto_detect"}) {
    const auto it = j.find(flag);
    if (it != j.end() && !it->is_boolean()) return Message(TextId::BackupNotBoolean, flag);
  }
  if (const auto url = j.find("auto_config_url"); url != j.end()) {
    if (!url->is_string()) return Message(TextId::BackupNotString, "auto_config_url");
    const std::string value = url->get<std::string>();
    if (value.size() > kMaxProxyTextBytes || HasControlCharacters(value)) {
      return Message(TextId::BackupBadText, "auto_config_url");
    }
  }
  if (const auto list = j.find(kAppliedServersKey); list != j.end()) {
    if (!list->is_array() || list->size() > kMaxAppliedServers) return Message(TextId::BackupBadServerList);
    for (const nlohmann::json& server : *list) {
      if (!server.is_string() || server.get<std::string>().size() > kMaxProxyTextBytes ||
          HasControlCharacters(server.get<std::string>())) {
        return Message(TextId::BackupBadServerList);
      }
    }
  }
  return {};
}

std::string BuildBypassList(const std::string& route) {
  std::string list =
      "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.2*;172.30.*;172.31.*;192.168.*;<local>";
  if (route == "mixed" || route == "bypass") list += ";*.ru;*.su;*.xn--p1ai";
  return list;
}

namespace {

// One direct rule as proxy exceptions, or empty when the exceptions cannot express it.
std::string BypassEntries(const UserRule& rule) {
  std::string_view match = rule.match;
  if (StartsWith(match, "domain:")) {
    const std::string host(match.substr(7));
    return host + ";*." + host;
  }
  if (StartsWith(match, "full:")) return std::string(match.substr(5));
  if (KindOf(rule) != RuleKind::Address) return {};
  const std::optional<IpRange> range = ParseIpRange(match);
  if (!range) return {};
  const size_t slash = match.find('/');
  if (range->prefix == 128) return std::string(match.substr(0, slash));
  if (!range->base.v4 || (range->prefix - 96) % 8 != 0 || range->prefix == 96) return {};
  std::string pattern;
  for (int i = 0; i < (range->prefix - 96) / 8; ++i) pattern += std::to_string(range->base.bytes[12 + i]) + ".";
  return pattern + "*";
}

}  // namespace

std::string BuildBypassList(const Settings& settings) {
  std::string list = BuildBypassList(settings.route);
  for (const UserRule& rule : settings.rules) {
    if (!rule.on || rule.action != kRuleDirect) continue;
    const std::string entries = BypassEntries(rule);
    if (!entries.empty()) list += ";" + entries;
  }
  return list;
}

SystemProxy::SystemProxy(std::filesystem::path backup_file, ProxySettingsStore* store, ProxyCompanion* companion)
    : backup_file_(std::move(backup_file)),
      store_(store ? store : &SystemProxySettingsStore()),
      companion_(companion ? companion : store ? nullptr : &LogonRestoreCompanion()) {}

bool SystemProxy::Apply(const std::string& server, const std::string& bypass) {
  ProxySnapshot current;
  if (!store_->Read(current)) return false;
  std::error_code ec;
  if (!std::filesystem::exists(backup_file_, ec)) {
    // The user's settings reach the disk before ours replace them, so a crash never loses them.
    if (!platform::WriteFileDurably(backup_file_, ProxyBackupJson(current, {server}))) return false;
  } else {
    // A tunnel on another port than the backup names: the user's settings stay as saved, the
    // servers of ours follow. A backup that cannot be applied is left for Restore to set aside.
    std::string text;
    if (platform::ReadRegularFile(backup_file_, kMaxProxyBackupBytes, text, nullptr) == platform::ReadStatus::Ok &&
        ProxyBackupProblem(text).empty()) {
      std::vector<std::string> applied = ParseAppliedServers(text);
      if (std::find(applied.begin(), applied.end(), server) == applied.end()) {
        applied = {applied.empty() ? server : applied.back(), server};
        if (applied[0] == applied[1]) applied.pop_back();
        if (!platform::WriteFileDurably(backup_file_, ProxyBackupJson(ParseProxyBackup(text), applied))) return false;
      }
    }
  }
  applied_server_ = server;
  ProxySnapshot ours;
  ours.enable = 1;
  ours.server = server;
  ours.override = bypass;
  ours.has_server = true;
  ours.has_override = true;
  // A configuration script or auto-detect would take precedence over our proxy: both are off
  // while we are connected (saved in the backup, put back by Restore).
  ours.has_auto = current.has_auto;
  if (!store_->Write(ours)) return false;
  if (companion_) companion_->OursInForce(backup_file_.parent_path());
  return true;
}

bool SystemProxy::IsOurs(const ProxySnapshot& current, const std::vector<std::string>& recorded) const {
  if (current.enable == 0) return false;
  if (!applied_server_.empty()) return current.server == applied_server_;
  // Recovery after a crash: the servers the backup names; a backup of an older build names none.
  if (!recorded.empty()) return std::find(recorded.begin(), recorded.end(), current.server) != recorded.end();
  return current.server.rfind("127.0.0.1:", 0) == 0;
}

void SystemProxy::TellUsersBack() {
  if (companion_) companion_->UsersBack(backup_file_.parent_path());
}

std::filesystem::path SystemProxy::SetAsidePath() const {
  std::filesystem::path p = backup_file_;
  p += ".corrupt";
  return p;
}

bool SystemProxy::Restore() {
  last_error_ = {};
  put_back_ = false;
  std::error_code ec;
  const bool present = std::filesystem::exists(std::filesystem::symlink_status(backup_file_, ec));
  if (!present) {
    TellUsersBack();
    return true;
  }
  std::string text;
  platform::FileError read_problem;
  const platform::ReadStatus read = platform::ReadRegularFile(backup_file_, kMaxProxyBackupBytes, text, &read_problem);
  const Message problem = read == platform::ReadStatus::Ok ? ProxyBackupProblem(text) : FileErrorMessage(read_problem);
  const bool usable = read == platform::ReadStatus::Ok && problem.empty();
  ProxySnapshot current;
  if (!store_->Read(current)) current.enable = 0;
  const bool ours = IsOurs(current, usable ? ParseAppliedServers(text) : std::vector<std::string>{});
  applied_server_.clear();
  if (usable) {
    const bool ok = !ours || store_->Write(ParseProxyBackup(text));
    put_back_ = ours && ok;
    std::filesystem::remove(backup_file_, ec);
    TellUsersBack();
    if (!ok) last_error_ = Message(TextId::ProxyNotWritten);
    return ok;
  }
  // The user's settings cannot be told from this file. Ours would leave every program pointing at
  // a port nobody serves once the tunnel is gone, so they are switched off; the file stays for
  // the user to look at, out of the way of the next Apply.
  if (ours) store_->Write(ProxySnapshot{});
  platform::FileError moved;
  const bool set_aside = read != platform::ReadStatus::Missing &&
                         platform::MoveFileReplacing(backup_file_, SetAsidePath(), &moved);
  // Nothing is left to put back at the next logon: the user's settings are in the file set aside.
  TellUsersBack();
  last_error_ = set_aside ? Message(TextId::BackupUnusableKept, PathToUtf8(backup_file_), problem, PathToUtf8(SetAsidePath()))
                          : Message(TextId::BackupUnusableLeft, PathToUtf8(backup_file_), problem);
  return false;
}

}  // namespace velmora
