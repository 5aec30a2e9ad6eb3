// The bounded, time-stamped event log shown on the settings screen.
#include "base/event_log.h"

#include "base/text.h"

#include <chrono>
#include <ctime>

#include "platform/clock.h"

namespace velmora {

std::string LogStamp(int64_t unix_seconds) {
  const std::tm tm = platform::LocalTime(unix_seconds);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return std::string("[") + buf + "] ";
}

void EventLog::Log(Message message) {
  // The stamp is taken before the lock: concurrent writers may leave stamps slightly out of order.
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  Entry entry{LogStamp(static_cast<int64_t>(now)), std::move(message)};
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
  while (entries_.size() > kMaxLines) entries_.pop_front();
  ++change_count_;
}

std::string EventLog::JoinedText(bool english) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (const Entry& entry : entries_) {
    out += entry.stamp;
    out += QuotedText(entry.message.Render(english), kMaxLineChars);
    out += '\n';
  }
  return out;
}

int32_t EventLog::ChangeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return change_count_;
}

}  // namespace velmora
