// Node latency strategies behind IPingProvider: TCP handshake, ICMP echo, a real HTTP request
// through a temporary core (RealDelayPing), and AutoPing (ICMP for UDP protocols, TCP otherwise).
// Also the tunnel health probe ProbeThroughProxy. Every failure is -1; nothing throws.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <functional>
#include <vector>

#include "base/texts.h"
#include "base/worker_pool.h"
#include "core/local_ports.h"
#include "keys/parsed_node.h"
#include "platform/tcp_socket.h"

namespace velmora {

struct PingTarget {
  std::string host;  // the node's address; empty when it has none
  int port = 0;
  bool udp = false;  // the protocol runs over UDP
  std::string url;   // the node's key
};

class IPingProvider {
 public:
  virtual ~IPingProvider() = default;
  // Whole milliseconds (at least 1), or -1. Reentrant: several threads may call it at once. A
  // stop request ends the measurement early with -1 (a probe core it started is stopped).
  virtual int Measure(const PingTarget& target, std::stop_token stop = {}) = 0;
  // How many measurements of this kind run at once.
  virtual int MaxParallel() const = 0;
};

using PingProviderPtr = std::shared_ptr<IPingProvider>;

// A result of a batch measurement: the target's index in the batch and its latency (or -1).
using PingReport = std::function<void(size_t index, int latency)>;

// Providers that measure many nodes through one core at once.
class IBatchPingProvider : public IPingProvider {
 public:
  // How many nodes one MeasureBatch call takes at most.
  virtual size_t BatchSize() const = 0;
  // Measures every target and reports each result once, as it is known, from any of its threads;
  // returns after the last report. A stop request ends it early: targets not yet known are then
  // not reported, and its cores are stopped and their files removed before it returns.
  virtual void MeasureBatch(const std::vector<PingTarget>& targets, const PingReport& report, std::stop_token stop = {}) = 0;
};

inline constexpr const char kIcmpPayload[] = "velmora-ping";  // 12 bytes, sent without terminator

class TcpPing : public IPingProvider {
 public:
  int Measure(const PingTarget& target, std::stop_token stop = {}) override;
  int MaxParallel() const override { return 4; }
};

class IcmpPing : public IPingProvider {
 public:
  int Measure(const PingTarget& target, std::stop_token stop = {}) override;
  int MaxParallel() const override { return 4; }
};

class AutoPing : public IPingProvider {
 public:
  int Measure(const PingTarget& target, std::stop_token stop = {}) override;
  int MaxParallel() const override { return 4; }

 private:
  TcpPing tcp_;
  IcmpPing icmp_;
};

// What RealDelayPing needs: the core executable, the folder for probe configurations and the
// url_target setting.
struct PingContext {
  std::filesystem::path core_path;
  std::filesystem::path probe_dir;
  int url_target = 0;
  // Where a batch core's refusal and its split are told; may be empty.
  std::function<void(const Message&)> log;
  // The loopback ports the probe cores listen on.
  LocalPortPlan ports = CurrentPortPlan();
  // Where a node the core refused on its own is told: its key and the core's reason, the key's
  // secrets removed; may be empty. Called on the provider's threads before the node's -1.
  std::function<void(const std::string& key, const Message& reason)> refused;
};

class RealDelayPing : public IBatchPingProvider {
 public:
  explicit RealDelayPing(PingContext context) : context_(std::move(context)) {}
  int Measure(const PingTarget& target, std::stop_token stop = {}) override;
  int MaxParallel() const override { return kRealDelayParallel; }
  size_t BatchSize() const override { return kRealDelayBatchSize; }
  void MeasureBatch(const std::vector<PingTarget>& targets, const PingReport& report, std::stop_token stop = {}) override;

  // 100 nodes per core. Measured on loopback (release, v2ray stand-in core, 15 shared cores): a
  // core with 100 inbounds serves all of them 20-60 ms after its start, and its 100 live nodes
  // are then measured in about 140 ms, all at once. 1,000 nodes took 2.37 s in batches of 100,
  // 2.23 s in batches of 200 and 2.25 s in batches of 334: the same within the machine's noise.
  // Smaller batches win elsewhere: a refused batch the core's words do not explain is halved
  // log2(size) times to find its bad node, and the list fills in as each batch ends. 50 in
  // flight per core (150 for the three cores) let the time-outs of up to half a batch of silent
  // nodes overlap within one time-out.
  static constexpr size_t kRealDelayBatchSize = 100;
  static constexpr size_t kRealDelayBatchInFlight = 50;
  // The measuring threads are shared by every batch measured at once and kept for the life of
  // the provider (one ping-all run), so a run of many batches does not start and end threads by
  // the hundred.
  static constexpr int kRealDelayParallel = 3;
  static constexpr size_t kRealDelayMeasuringThreads = kRealDelayBatchInFlight * kRealDelayParallel;
  // Cores of one batch that may be starting at once while a refused batch is split: with 2, 4
  // or 8 a list with 5 % refused nodes took the same time (core starts compete for the same CPU).
  static constexpr int kRealDelayParallelStarts = 4;

 private:
  struct ServingBatch;
  struct BatchRun;
  struct StartOutcome {
    std::unique_ptr<ServingBatch> serving;  // the core took the document and serves every port
    std::vector<size_t> refused;            // the core refused a document of several nodes
    std::vector<size_t> suspects;           // the refused nodes its words point at (may be none)
    std::vector<size_t> failed;             // no answer from these nodes
    bool refused_alone = false;             // failed is one node the core refused, for this reason:
    std::string refusal;                    // the core's last line
  };
  // Measures the nodes at these indices through one core, in parts when it refuses them.
  void MeasureGroup(const std::vector<PingTarget>& targets, const std::vector<std::optional<ParsedNode>>& nodes,
                    const std::vector<size_t>& group, const PingReport& report, std::stop_token stop);
  // Writes the document of the group and starts its core until every port accepts.
  StartOutcome StartPart(const std::vector<std::optional<ParsedNode>>& nodes, const std::vector<size_t>& group,
                         const PingReport& report, std::stop_token stop);
  // Brings the group's core up (split on refusal, each part on a thread of its own), hands its
  // nodes to the measuring threads, and stops the core once they are measured.
  void ServePart(BatchRun& run, const std::vector<std::optional<ParsedNode>>& nodes, const std::vector<size_t>& group,
                 const PingReport& report, std::stop_token stop);

  PingContext context_;
  WorkerPool pool_{kRealDelayMeasuringThreads};
};

// "tcp" -> TcpPing, "icmp" -> IcmpPing, "real" -> RealDelayPing, anything else -> AutoPing.
PingProviderPtr MakePingProvider(std::string_view ping_method, const PingContext& context);

// Refuses an empty host and exactly "127.0.0.1", "localhost", "::1", "0.0.0.0"; otherwise the
// first IPv4 result of the resolver, else its first result.
bool ResolveTarget(const PingTarget& target, int port, platform::SocketAddress& out);

// The next probe port from the process-wide counter over the plan's probe range (by default
// 21080..22980, wrapping), skipping ports that are taken; FindFreeLocalPort from the plan's
// fallback after 400 refusals.
int NextProbePort(const LocalPortPlan& plan = CurrentPortPlan());
// The same counter, but never outside the probe range: 0 when 400 candidates in a row are taken.
int NextProbePortInRange(const LocalPortPlan& plan = CurrentPortPlan());

// Latency through the local HTTP proxy on 127.0.0.1:port: the url_target test URL first, then
// the other one; -1 when the port does not accept within 20 ms, both fail, or stop is requested.
int ProbeThroughProxy(int port, int url_target, uint32_t timeout_ms, std::stop_token stop = {});

}  // namespace velmora
