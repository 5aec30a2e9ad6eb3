// The user's settings, as servers.json stores them and as a connection is built from them, and
// the two local ports a connection listens on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "keys/user_rules.h"

namespace velmora {

inline constexpr const char kCloseToTray[] = "tray";
inline constexpr const char kCloseQuits[] = "quit";

struct Settings {
  std::string route = "mixed";
  std::string mode = "proxy";
  std::string dns = "1.1.1.1";
  bool adblock = true;
  bool fragment = false;
  std::string ip_prefer = "ipv4";
  bool allow_lan = false;
  bool mux = false;
  bool insecure = false;
  bool autoconnect = false;
  bool game_mode = false;
  bool failover = true;
  std::string theme = "#E11D48";
  std::string lang = "ru";
  std::string ping_method = "real";
  int32_t url_target = 0;
  // The window's animations stand still and the background particles are not drawn; the idle
  // window also draws less often.
  bool reduce_motion = false;
  // The user's own routing rules, in the order they apply, and what application rules mean.
  std::vector<UserRule> rules;
  std::string apps_mode = kAppsModeDirect;
  // What closing the window does: kCloseToTray keeps the client (and its tunnel) running in the
  // notification area, kCloseQuits shuts it down; empty until the user answered the question the
  // first close asks.
  std::string close_action;

  bool operator==(const Settings&) const = default;
};

// The settings with every value outside what the client offers or reads replaced by its initial
// value, each on its own: route (and "bypass", an old name of "mixed"), mode, ip_prefer, lang and
// ping_method are one of their known words, theme "#" and six hexadecimal digits, url_target 0 or
// 1, and dns empty (no DNS section), an IP address, "localhost" or a DNS server URL the core
// reads (https://, https+local://, tcp://, tcp+local://, quic+local://, udp://) of printable ASCII;
// apps_mode "direct" or "only"; close_action empty, "tray" or "quit"; and of the rules only those in their canonical form are kept.
// Stored files are read through this, so a hand-edited or damaged value never reaches the screen
// or the core's document.
Settings WithAllowedValues(const Settings& settings);

// The local HTTP and SOCKS inbounds of one connection, chosen when it starts, and the loopback
// port the core serves its traffic counters on (0: the document asks for none).
struct InboundPorts {
  int32_t http_port = 0;
  int32_t socks_port = 0;
  int32_t metrics_port = 0;
};

}  // namespace velmora
