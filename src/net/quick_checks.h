// The cheap checks of nodes a latency run found silent: the doctor's network steps only (key,
// lookup, TCP, TLS; no core, no file), each bounded by one TLS time-out and at most 16 at a time,
// so that a run with hundreds of failed nodes ends at most one time-out per 16 of them later. The
// caller's thread only queues; the checks run on the checker's own threads and report there.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/worker_pool.h"
#include "keys/settings.h"
#include "net/node_doctor.h"

namespace velmora {

class QuickChecks {
 public:
  static constexpr size_t kParallel = 16;
  // The TLS time-out of a check, at most; it bounds the whole check, which the steps before the
  // TLS one share.
  static constexpr int kCheckBoundMs = 3000;

  using Done = std::function<void(const std::string& key, const DoctorReport& report)>;

  // base: the doctor's options for every check (tests give a resolver and their bounds); its TLS
  // time-out is cut to kCheckBoundMs and bounds the whole check, which always runs network-only.
  explicit QuickChecks(DoctorOptions base = {});
  // Stops what runs, drops what waits, and joins the threads.
  ~QuickChecks();
  QuickChecks(const QuickChecks&) = delete;
  QuickChecks& operator=(const QuickChecks&) = delete;

  // Queues a check of key with these settings; done is called on a checker thread when it ends,
  // unless Cancel came first.
  void Check(std::string key, const Settings& settings, Done done);
  // Ends every check queued or running before this call; none of them reports.
  void Cancel();

 private:
  DoctorOptions base_;
  std::mutex mutex_;
  std::stop_source stop_;  // under mutex_: the current generation's
  std::shared_ptr<const Settings> settings_;  // under mutex_: those of the last check queued
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace velmora
