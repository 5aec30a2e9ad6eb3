// The system proxy's backup and restore rules, the same on every system; only reading and
// writing the settings themselves is per system.
#include "connection/system_proxy.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/file_io.h"

namespace velmora {
namespace {

class PlatformStore : public ProxySettingsStore {
 public:
  bool Read(ProxySnapshot& out) override { return platform::ReadProxySnapshot(out); }
  bool Write(const ProxySnapshot& settings) override { return platform::WriteProxySettings(settings); }
};

bool ReadWholeFile(const std::filesystem::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

ProxySettingsStore& SystemProxySettingsStore() {
  static PlatformStore store;
  return store;
}

std::string ProxyBackupJson(const ProxySnapshot& s) {
  nlohmann::json j = {{"enable", s.enable},         {"has_override", s.has_override}, {"has_server", s.has_server},
                      {"override", s.override},     {"server", s.server}};
  // The automatic configuration only where the system has one, so the five members stay as
  // they always were and an older build still reads the file.
  if (s.has_auto) {
    j["auto_config"] = s.auto_config;
    j["auto_config_url"] = s.auto_config_url;
    j["auto_detect"] = s.auto_detect;
  }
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

std::string BuildBypassList(const std::string& route) {
  std::string list =
      "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.2*;172.30.*;172.31.*;192.168.*;<local>";
  if (route == "mixed" || route == "bypass") list += ";*.ru;*.su;*.xn--p1ai";
  return list;
}

SystemProxy::SystemProxy(std::filesystem::path backup_file, ProxySettingsStore* store)
    : backup_file_(std::move(backup_file)), store_(store ? store : &SystemProxySettingsStore()) {}

bool SystemProxy::Apply(const std::string& server, const std::string& bypass) {
  ProxySnapshot current;
  if (!store_->Read(current)) return false;
  std::error_code ec;
  if (!std::filesystem::exists(backup_file_, ec)) {
    // The user's settings reach the disk before ours replace them, so a crash never loses them.
    if (!platform::WriteFileDurably(backup_file_, ProxyBackupJson(current))) return false;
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
  return store_->Write(ours);
}

bool SystemProxy::IsOurs(const ProxySnapshot& current) const {
  if (current.enable == 0) return false;
  if (!applied_server_.empty()) return current.server == applied_server_;
  return current.server.rfind("127.0.0.1:", 0) == 0;  // recovery after a crash
}

bool SystemProxy::Restore() {
  std::error_code ec;
  if (!std::filesystem::exists(backup_file_, ec)) return true;
  std::string text;
  ReadWholeFile(backup_file_, text);
  ProxySnapshot saved = ParseProxyBackup(text);
  ProxySnapshot current;
  if (!store_->Read(current)) current.enable = 0;
  bool ok = true;
  if (IsOurs(current)) ok = store_->Write(saved);
  std::filesystem::remove(backup_file_, ec);
  applied_server_.clear();
  return ok;
}

}  // namespace velmora
