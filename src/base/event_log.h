// The event log: at most 400 time-stamped lines in memory, appended from any thread.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace velmora {

class EventLog {
 public:
  static constexpr size_t kMaxLines = 400;
  // A message keeps at most this many characters.
  static constexpr size_t kMaxLineChars = 1000;

  // Any thread. The line reads "[HH:MM:SS] message" in local time. The message is outside text
  // as often as not (a core's output, a server's answer, a key's label) and reaches the log window
  // and velmora-cli's terminal: it is kept to one line of at most kMaxLineChars characters,
  // without control, direction or zero-width characters (QuotedText).
  void Log(const std::string& message);
  // All lines in order, each followed by a line feed.
  std::string JoinedText() const;
  // Grows by one per appended line, never reset.
  int32_t ChangeCount() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  int32_t change_count_ = 0;
};

// "[HH:MM:SS] " for the given seconds since the epoch, in local time.
std::string LogStamp(int64_t unix_seconds);

}  // namespace velmora
