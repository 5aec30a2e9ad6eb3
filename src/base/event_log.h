// The event log: at most 400 time-stamped entries in memory, appended from any thread. Entries are
// kept as Messages (a key and its values), so the log reads in the language it is shown in.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "base/texts.h"

namespace velmora {

class EventLog {
 public:
  static constexpr size_t kMaxLines = 400;
  // A message keeps at most this many characters.
  static constexpr size_t kMaxLineChars = 1000;

  // Any thread. The entry reads "[HH:MM:SS] message" in local time. The message is outside text
  // as often as not (a core's output, a server's answer, a key's label) and reaches the log window
  // and velmora-cli's terminal: each entry is shown as one line of at most kMaxLineChars
  // characters, without control, direction or zero-width characters (QuotedText).
  void Log(Message message);
  // All entries in order, in English or Russian, each followed by a line feed.
  std::string JoinedText(bool english) const;
  // Grows by one per appended entry, never reset.
  int32_t ChangeCount() const;

 private:
  struct Entry {
    std::string stamp;
    Message message;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  int32_t change_count_ = 0;
};

// "[HH:MM:SS] " for the given seconds since the epoch, in local time.
std::string LogStamp(int64_t unix_seconds);

}  // namespace velmora
