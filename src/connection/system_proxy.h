// Points the user's system proxy at the tunnel and puts the user's own settings back: after a
// disconnect, at close, and at the next start after a crash. A backup file holds the user's
// settings while ours may be in force; settings are only restored when the proxy in force is
// recognisably ours.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "base/texts.h"
#include "keys/settings.h"
#include "platform/proxy_settings.h"

namespace velmora {

using platform::ProxySnapshot;

// Where the settings live; the system's own store by default, a memory one in tests.
class ProxySettingsStore {
 public:
  virtual ~ProxySettingsStore() = default;
  virtual bool Read(ProxySnapshot& out) = 0;
  virtual bool Write(const ProxySnapshot& settings) = 0;
};

// The platform's store (registry / desktop settings).
ProxySettingsStore& SystemProxySettingsStore();

// What follows the proxy of ours besides the backup: told once ours is in force and once the
// user's settings are back (or the backup is gone), with the data directory the backup lives in.
class ProxyCompanion {
 public:
  virtual ~ProxyCompanion() = default;
  virtual void OursInForce(const std::filesystem::path& data_dir) = 0;
  virtual void UsersBack(const std::filesystem::path& data_dir) = 0;
};

// The one-shot restore at the next logon (platform/logon_restore.h): registered while ours is in
// force, so that a run that never gets to restore (a crash, a power cut) is made good even when
// the client is not started again.
ProxyCompanion& LogonRestoreCompanion();

inline constexpr const char kProxyBackupFileName[] = "proxy_backup.json";

// One line of JSON: enable, has_override, has_server, override, server (in that order), and
// applied_servers when given: the servers of ours this backup stands for, so that a later restore
// tells ours from a loopback proxy the user set since. Older builds ignore the member.
std::string ProxyBackupJson(const ProxySnapshot& snapshot, const std::vector<std::string>& applied_servers = {});
// The applied_servers of a backup's text (empty when it has none, as older backups).
std::vector<std::string> ParseAppliedServers(const std::string& text);
// Values from an object holding them; anything else yields the defaults (0, false, empty).
ProxySnapshot ParseProxyBackup(const std::string& text);
// Why a backup's text cannot be applied, or empty when it can: it must be the object Apply
// writes (all five members, each of its type), with a server list of host[:port] entries
// (optionally "scheme=" prefixed, ports 1..65535) and texts free of control characters.
Message ProxyBackupProblem(const std::string& text);

// The most a backup may hold; ours are a few hundred bytes.
inline constexpr size_t kMaxProxyBackupBytes = 64u << 10;

// The hosts that bypass the proxy for a routing mode.
std::string BuildBypassList(const std::string& route);
// The same, then the user's enabled direct rules the proxy exceptions can express: a domain and
// its subdomains ("domain:"), one host ("full:"), an IP address, and IPv4 ranges on whole bytes
// (/8, /16, /24 as "10.*"). Categories, keywords, patterns and applications cannot be said there.
std::string BuildBypassList(const Settings& settings);

class SystemProxy {
 public:
  // The companion follows the system's own store only: with store and companion both null it is
  // LogonRestoreCompanion(); a store of the caller's has none unless one is given.
  explicit SystemProxy(std::filesystem::path backup_file, ProxySettingsStore* store = nullptr,
                       ProxyCompanion* companion = nullptr);

  // Saves the user's settings (unless a backup exists already; then only the server of ours it
  // names is brought up to date), then sets ours. False, with nothing changed, when the settings
  // cannot be read or the backup cannot be written.
  bool Apply(const std::string& server, const std::string& bypass);
  // Puts the saved settings back when the proxy in force is ours and removes the backup. Ours is
  // the server applied in this run; after a crash, a server the backup names, or for a backup that
  // names none any 127.0.0.1 port. A
  // backup that cannot be applied (damaged, not a regular file, values that are no proxy
  // setting) is never applied nor deleted: it is moved aside as proxy_backup.json.corrupt, a
  // proxy of ours in force is switched off (it would point at a port nobody serves), and the
  // result is false with the reason in LastError().
  bool Restore();

  const std::filesystem::path& BackupFile() const { return backup_file_; }
  std::filesystem::path SetAsidePath() const;
  const std::string& AppliedServer() const { return applied_server_; }
  // Why the last Restore returned false; empty after one that succeeded.
  const Message& LastError() const { return last_error_; }
  // The last Restore wrote the user's saved settings back (false when there was nothing of ours
  // to replace).
  bool PutBack() const { return put_back_; }

 private:
  bool IsOurs(const ProxySnapshot& current, const std::vector<std::string>& recorded) const;
  void TellUsersBack();

  std::filesystem::path backup_file_;
  ProxySettingsStore* store_;
  ProxyCompanion* companion_;
  std::string applied_server_;
  Message last_error_;
  bool put_back_ = false;
};

}  // namespace velmora
