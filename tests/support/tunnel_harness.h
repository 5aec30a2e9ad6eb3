// Shared pieces of the tunnel tests: a thread-safe collector of ConnEvents, an in-memory system
// proxy store, and test keys for the stand-in core.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/connection_manager.h"
#include "connection/system_proxy.h"

namespace velmora::test {

class EventSink {
 public:
  ConnEventCallback Callback();
  // The first event of this kind not yet taken, waiting up to timeout_ms.
  std::optional<ConnEvent> Take(ConnEventKind kind, int timeout_ms);
  // The same with the moment the manager handed it over (stamped on the manager's thread), so
  // a test times the manager, not how late its own thread woke up to look.
  struct Arrival {
    ConnEvent event;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Arrival> TakeArrival(ConnEventKind kind, int timeout_ms);
  std::vector<ConnEvent> All() const;
  size_t Count(ConnEventKind kind) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ConnEvent> events_;
  std::vector<std::chrono::steady_clock::time_point> arrived_;
  std::vector<bool> taken_;
};

class MemoryProxyStore : public ProxySettingsStore {
 public:
  bool Read(ProxySnapshot& out) override;
  bool Write(const ProxySnapshot& settings) override;
  ProxySnapshot Get() const;
  void Set(const ProxySnapshot& s);
  int Writes() const;

 private:
  mutable std::mutex mutex_;
  ProxySnapshot settings_;
  int writes_ = 0;
};

// A vless key to 127.0.0.1 that the parser accepts; its display name is `name`.
std::string TestKey(const std::string& name, int port = 443);

}  // namespace velmora::test
