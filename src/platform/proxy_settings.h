// The current user's system proxy settings: read them as one snapshot, write them back.
// Windows: the Internet Settings registry values and the WinINet refresh. Linux: GNOME through
// gsettings and KDE through kioslaverc, each where present.
#pragma once
#include <cstdint>
#include <string>

namespace velmora::platform {

struct ProxySnapshot {
  // Windows: ProxyEnable (0 when missing). Linux: GNOME's mode ("none" 0, "manual" 1, "auto" 2)
  // or, on KDE alone, kioslaverc's ProxyType.
  uint32_t enable = 0;
  std::string server;    // UTF-8 "host:port" (Windows: ProxyServer without trailing NULs)
  std::string override;  // the bypass list, entries separated by ';'
  bool has_server = false;
  bool has_override = false;
  // Windows: the automatic configuration of the default connection (its WinINet
  // per-connection options), which takes precedence over a manual proxy. has_auto is false where
  // the system has none (Linux) and in backups written before it was kept; a write then leaves
  // the automatic configuration as it is.
  bool has_auto = false;
  bool auto_detect = false;      // PROXY_TYPE_AUTO_DETECT
  bool auto_config = false;      // PROXY_TYPE_AUTO_PROXY_URL: the configuration script is used
  std::string auto_config_url;   // INTERNET_PER_CONN_AUTOCONFIG_URL
};

// False when the settings cannot be read at all (no registry key; no desktop settings store).
bool ReadProxySnapshot(ProxySnapshot& out);

// Writes enable, server (deleted when !has_server) and override (deleted when !has_override),
// and on Windows the automatic configuration when has_auto, then tells running programs. The
// values are read back: a write that does not stick fails.
bool WriteProxySettings(const ProxySnapshot& settings);

}  // namespace velmora::platform
