/*
 * Turns raw device facts into judgements: HTTP dates to and from Unix seconds, address text into
 * public or not, a DNS JSON answer into its addresses, and a list of interfaces into a verdict on
 * the TUN tunnel. The two date functions rest on a pair of civil-calendar helpers that undo each
 * other, and the tunnel message is worded from the state JudgeTun works out first. Nothing is kept
 * between calls, so a result depends only on what the caller passes in. Input that does not parse
 * gives nothing, false or an empty list.
 */
#include "net/device_checks.h"

#include <array>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // from 1970-01-01

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end and January and February belong
  // to the year before. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080, and 4 *
  // 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Division truncates toward zero, so a negative count is shifted first to round down; doe then
  // stays within 0..146096.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March: 10 is January and 11 February, and for those two the year goes up
  // by one again below.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
}

bool ParseIpv4(std::string_view text, unsigned char out[4]) {
  int parts = 0;
  unsigned value = 0;
  bool digit = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so a long run of digits is refused before value can overflow.
      if (value > 255) return false;
      digit = true;
    } else if (c == '.' && digit && parts < 3) {
      out[parts++] = static_cast<unsigned char>(value);
      value = 0;
      digit = false;
    } else {
      return false;
    }
  }
  // Exactly three dots and a digit after the last one: "1.2.3" and "1.2.3." both fail. On failure
  // out may already hold the first parts, so it counts only after true.
  if (!digit || parts != 3) return false;
  out[3] = static_cast<unsigned char>(value);
  return true;
}

}  // namespace

std::optional<long long> ParseHttpDate(std::string_view text) {
  // IMF-fixdate, the form servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
  char weekday[4] = {}, month[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // sscanf needs a terminated string, which a view does not promise; 64 characters are ample for a
  // date of this form.
  const std::string copy(text.substr(0, 64));
  if (std::sscanf(copy.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", weekday, &day, month, &year, &hour, &minute, &second,
                  zone) != 8) {
    return std::nullopt;
  }
  // Second 60 lets a leap second through; it counts as the first second of the next minute. The
  // weekday is read but not compared with the date.
  if (std::strcmp(zone, "GMT") != 0 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  unsigned m = 0;
  while (m < kMonths.size() && std::strcmp(kMonths[m], month) != 0) ++m;
  if (m == kMonths.size()) return std::nullopt;
  return DaysFromCivil(year, m + 1, static_cast<unsigned>(day)) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string FormatHttpDate(long long seconds) {
  // Rounds down for times before 1970 too: -1 gives day -1 and second 86399 of it, which is Wed,
  // 31 Dec 1969 23:59:59.
  const long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const long long in_day = seconds - days * 86400;
  long long y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  char out[96];
  std::snprintf(out, sizeof out, "%s, %02u %s %04lld %02lld:%02lld:%02lld GMT", kWeekdays[static_cast<size_t>(((days % 7) + 7) % 7)],
                d, kMonths[m - 1], y, in_day / 3600, in_day / 60 % 60, in_day % 60);
  return out;
}

bool IsNonPublicAddress(std::string_view address) {
  unsigned char b[4];
  if (ParseIpv4(address, b)) {
    return b[0] == 0 || b[0] == 127 || b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) ||
           (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254) || (b[0] == 100 && b[1] >= 64 && b[1] <= 127);
  }
  // Text that is neither IPv4 nor holds a colon, such as a host name, is not called non-public.
  if (address.find(':') == std::string_view::npos) return false;
  std::string lower;
  for (const char c : address) lower += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  if (lower == "::" || lower == "::1") return true;
  if (lower.rfind("::ffff:", 0) == 0) return IsNonPublicAddress(lower.substr(7));  // an IPv4 address in IPv6 form
  // Compares the text of the first group: fc and fd cover fc00::/7, and fe8 to feb cover the four
  // leading forms of fe80::/10.
  return lower.rfind("fc", 0) == 0 || lower.rfind("fd", 0) == 0 || lower.rfind("fe8", 0) == 0 ||
         lower.rfind("fe9", 0) == 0 || lower.rfind("fea", 0) == 0 || lower.rfind("feb", 0) == 0;
}

std::vector<std::string> DnsJsonAddresses(std::string_view body) {
  std::vector<std::string> out;
  // With exceptions turned off, bad JSON gives a discarded value, which the object check below
  // turns into an empty list.
  const nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!doc.is_object()) return out;
  const auto answer = doc.find("Answer");
  if (answer == doc.end() || !answer->is_array()) return out;
  for (const nlohmann::json& record : *answer) {
    if (!record.is_object()) continue;
    const auto type = record.find("type");
    const auto data = record.find("data");
    if (type == record.end() || data == record.end() || !type->is_number_integer() || !data->is_string()) continue;
    // Other record types are passed over, such as the CNAME records an answer may list before its
    // addresses.
    if (type->get<int>() == 1 || type->get<int>() == 28) out.push_back(data->get<std::string>());
  }
  return out;
}

TunState JudgeTun(const platform::RouteFacts& facts) {
  TunState state;
  if (!facts.known) return state;
  const platform::NetworkLink* route = nullptr;
  const platform::NetworkLink* tun = nullptr;
  for (const platform::NetworkLink& link : facts.links) {
    if (facts.route_link != 0 && link.index == facts.route_link) route = &link;
    // The first TUN interface is kept until one that is up replaces it: with tun0 down, tun1 up
    // and tun2 up, tun1 is chosen.
    if (link.tun && (tun == nullptr || (link.up && !tun->up))) tun = &link;
  }
  // The interface that carries the route wins over the choice made in the loop, so a second tunnel
  // that is also up does not hide it.
  if (route != nullptr && route->tun) tun = route;
  // A route by an interface the list did not name is still a route, just not through the TUN.
  state.route_name = route != nullptr ? route->name : facts.route_link != 0 ? "#" + std::to_string(facts.route_link) : "";
  if (tun == nullptr) {
    state.link = TunLink::kMissing;
    return state;
  }
  state.name = tun->name;
  state.link = tun->up ? TunLink::kUp : TunLink::kDown;
  // tun is not null here, so a missing route compares unequal and gives false.
  state.route_through = route == tun;
  return state;
}

Message TunFact(const SystemFacts& f, bool& problem) {
  problem = false;
  const TunState tun = f.routes ? JudgeTun(*f.routes) : TunState{};
  // Facts that could not be read are told only in TUN mode, and even there are not counted as a
  // problem.
  if (tun.link == TunLink::kUnread) return f.tun_mode ? Message(TextId::DeviceTunUnknown) : Message();
  if (!f.tun_mode && tun.link == TunLink::kMissing) return Message();
  Message link = tun.link == TunLink::kMissing ? Message(TextId::DeviceTunMissing)
                 : Message(tun.link == TunLink::kUp ? TextId::DeviceTunUp : TextId::DeviceTunDown, tun.name);
  Message route = tun.route_through         ? Message(TextId::DeviceTunRoute)
                  : tun.route_name.empty() ? Message(TextId::DeviceTunNoDefault)
                                           : Message(TextId::DeviceTunNoRoute, tun.route_name);
  problem = f.tun_mode && !(tun.link == TunLink::kUp && tun.route_through);
  // Joined takes two parts, so the separator is attached to the link text first and the route text
  // to that.
  return Message(TextId::Joined, Message(TextId::Joined, std::move(link), ", "), std::move(route));
}

}  // namespace velmora
