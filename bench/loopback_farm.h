// Loopback far ends for the real-delay benchmarks: several v2ray servers (vless) that stand for
// many remote nodes, the test URL's HTTP servers behind them, a listener that takes TCP connections
// and never answers, and the v2ray stand-in core the probes run. Everything is started here and
// stopped with the object.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_socket.h"
#include "support/loopback_http.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora::bench {

class LoopbackFarm {
 public:
  LoopbackFarm();
  ~LoopbackFarm();  // stops the far ends and removes the test-URL override
  LoopbackFarm(const LoopbackFarm&) = delete;
  LoopbackFarm& operator=(const LoopbackFarm&) = delete;

  // Empty when every part runs; otherwise why the benchmark cannot run.
  const std::string& Error() const { return error_; }

  const std::filesystem::path& CorePath() const { return core_path_; }
  const std::filesystem::path& ProbeDir() const { return probe_dir_; }
  const std::filesystem::path& Dir() const { return temp_.path(); }

  // A vless key of node n that answers through the far end; every key is a different node.
  std::string LiveKey(int n) const;
  // A vless key whose server takes the connection and never says anything.
  std::string SilentKey(int n) const;
  // A shadowsocks key with a cipher the core refuses: its document does not start.
  static std::string RefusedKey(int n);
  // The far end's first port (the address a live key's target names).
  int FarPort() const { return far_ports_.empty() ? 0 : far_ports_.front(); }

  // Waits (up to 70 s) until fewer than `below` TCP sockets of the machine are in TIME-WAIT and
  // returns how many are. Every measured node leaves about ten of them on loopback (the probe
  // core's and the far end's connections), and with some 20,000 left by the runs before, the
  // kernel's search for a free local port made a 1,000-node run 2 to 10 times slower. -1 where
  // the count cannot be read.
  static int SettleTimeWait(int below = 3000);

  // The machine's CPU time so far and the part of it the hypervisor gave to others ("steal"):
  // on a shared virtual machine that part swings from 0 to over 50 %, and the figures with it.
  struct CpuTimes {
    double total = 0;
    double steal = 0;
  };
  static CpuTimes ReadCpuTimes();
  // Percent of the CPU time between the two readings that was stolen.
  static double StealPercent(const CpuTimes& before, const CpuTimes& after);

 private:
  test::TempDir temp_;
  // Several test-URL servers, each behind its own far-end inbound: one server's accept queue
  // (64 deep, one accepting thread) overflows when hundreds of probes open their connection
  // at once on a loaded machine, and a dropped SYN costs a whole second of retransmission.
  // Real nodes are separate servers anyway.
  std::vector<std::unique_ptr<test::LoopbackHttpServer>> targets_;
  std::vector<int> far_ports_;
  // One v2ray server per shard: with all shards in one process, that process was what 100
  // measurements at once waited for (a request's median rose from about 12 to 30 ms), which no
  // list of real servers does.
  std::vector<std::unique_ptr<test::ToolProcess>> far_ends_;
  // Accepts every connection and holds it, never saying anything: an accept queue left full
  // would turn later connections into dropped SYNs, which is not what a silent node does.
  platform::TcpListener silent_;
  int silent_port_ = 0;
  std::jthread silent_holder_;
  std::filesystem::path core_path_;
  std::filesystem::path probe_dir_;
  std::string error_;
};

}  // namespace velmora::bench
