// The subscription's days left; see notices.h.
#include "app/notices.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/stored_values.h"
#include "platform/clock.h"

namespace velmora {

// Turns the stored expiry text into whole calendar days from the local date of now to the end
// date, negative once that date has passed. Text without the expiry prefix, or with a malformed or
// impossible date, gives nullopt.
std::optional<int> DaysLeft(std::string_view stored_expire, int64_t now) {
  const std::string_view prefix = kExpiryPrefix;
  if (stored_expire.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string date(stored_expire.substr(prefix.size(), 10));
  int day = 0, month = 0, year = 0;
  char tail = 0;
  // The trailing %c must stay unmatched: "1.02.2025x" is also ten characters long but converts
  // four items, so it is rejected.
  if (date.size() != 10 || std::sscanf(date.c_str(), "%2d.%2d.%4d%c", &day, &month, &year, &tail) != 3) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day until{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                             std::chrono::day(static_cast<unsigned>(day))};
  // The scan accepts 31.02.2025; only this calendar check turns it away.
  if (!until.ok()) return std::nullopt;
  const std::tm local = platform::LocalTime(now);
  const year_month_day today{std::chrono::year(local.tm_year + 1900),
                             std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                             std::chrono::day(static_cast<unsigned>(local.tm_mday))};
  // Day counts ignore the time of day and cross month ends: 28.02.2025 to 01.03.2025 gives 1.
  return static_cast<int>((sys_days(until) - sys_days(today)).count());
}

}  // namespace velmora
