// The tunnel tests' event collector and memory proxy store.
#include "support/tunnel_harness.h"

namespace velmora::test {

// Collects connection events from the thread that reports them so that a test can wait for one by
// kind, and keeps proxy settings in memory. The callback appends to three parallel vectors under
// one mutex, then wakes the waiters. Taking an event only sets its flag, so All and Count still
// see the whole history. The callback holds a bare this, so the sink must outlive every copy of
// it.
ConnEventCallback EventSink::Callback() {
  return [this](const ConnEvent& e) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
    arrived_.push_back(now);
    taken_.push_back(false);
    changed_.notify_all();
  };
}

std::optional<ConnEvent> EventSink::Take(ConnEventKind kind, int timeout_ms) {
  std::optional<Arrival> arrival = TakeArrival(kind, timeout_ms);
  if (!arrival) return std::nullopt;
  return arrival->event;
}

std::optional<EventSink::Arrival> EventSink::TakeArrival(ConnEventKind kind, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<Arrival> found;
  // The predicate also runs before the first wait, so an event already collected is returned even
  // with a timeout of 0. It claims the entry under the lock, and returning true ends the wait, so
  // one call takes one event.
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (size_t i = 0; i < events_.size(); ++i) {
      if (!taken_[i] && events_[i].kind == kind) {
        taken_[i] = true;
        found = Arrival{events_[i], arrived_[i]};
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<ConnEvent> EventSink::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

size_t EventSink::Count(ConnEventKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const ConnEvent& e : events_) n += e.kind == kind;
  return n;
}

bool MemoryProxyStore::Read(ProxySnapshot& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out = settings_;
  return true;
}

bool MemoryProxyStore::Write(const ProxySnapshot& s) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++writes_;
  const ProxySnapshot before = settings_;
  settings_ = s;
  if (!s.has_auto) {  // the automatic configuration stays as it was
    settings_.has_auto = before.has_auto;
    settings_.auto_detect = before.auto_detect;
    settings_.auto_config = before.auto_config;
    settings_.auto_config_url = before.auto_config_url;
  }
  // A flag that is off leaves no old text behind: has_server false with server "a:1" is stored
  // with an empty server.
  if (!settings_.has_server) settings_.server.clear();
  if (!settings_.has_override) settings_.override.clear();
  return true;
}

ProxySnapshot MemoryProxyStore::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

// Stores the snapshot exactly as given, without Write's merging, and leaves the write count alone.
void MemoryProxyStore::Set(const ProxySnapshot& s) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = s;
}

int MemoryProxyStore::Writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

std::string TestKey(const std::string& name, int port) {
  return "vless://5f0e2a97-1c3b-47e9-9a6d-0b7c5e2f4a19@127.0.0.1:" + std::to_string(port) +
         "?encryption=none&security=none&type=tcp#" + name;
}

}  // namespace velmora::test
