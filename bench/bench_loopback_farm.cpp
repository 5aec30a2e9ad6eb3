// The loopback far ends of the real-delay benchmarks (see loopback_farm.h).
#include "loopback_farm.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/local_ports.h"
#include "net/endpoints.h"
#include "support/core_fixtures.h"

namespace velmora::bench {
namespace {

// Used both in the keys and in the client list of every far end. The two must agree, or the far
// end turns the connection away.
constexpr char kUuid[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr int kShards = 8;

std::string VlessKey(int port, const std::string& name) {
  return "vless://" + std::string(kUuid) + "@127.0.0.1:" + std::to_string(port) + "?security=none&type=tcp#" + name;
}

}  // namespace

// Each failure stores a message in error_ and returns early, leaving later members unset, so a
// caller must look at Error() before using keys or paths.
LoopbackFarm::LoopbackFarm() {
  if (!test::HaveV2rayCore()) {
    error_ = "the v2ray stand-in core is missing";
    return;
  }
  for (int k = 0; k < kShards; ++k) {
    targets_.push_back(std::make_unique<test::LoopbackHttpServer>());
    const int port = test::UnusedLoopbackPort();
    far_ports_.push_back(port);
    // In these nested braces a list of name-value pairs becomes an object, and the extra pair of
    // braces round it makes an array of one object, which "inbounds" and "outbounds" need. The
    // redirect sends whatever address the client asked for to this shard's own HTTP server.
    const nlohmann::json far = {
        {"log", {{"loglevel", "none"}}},
        {"inbounds", {{{"listen", "127.0.0.1"}, {"port", port}, {"protocol", "vless"},
                       {"settings", {{"clients", {{{"id", kUuid}}}}, {"decryption", "none"}}}}}},
        {"outbounds", {{{"protocol", "freedom"}, {"settings", {{"redirect", targets_.back()->HostPort()}}}}}}};
    const std::filesystem::path file = temp_ / ("far-" + std::to_string(k) + ".json");
    test::WriteFileBytes(file, far.dump());
    far_ends_.push_back(std::make_unique<test::ToolProcess>());
    if (!far_ends_.back()->Start({"/usr/bin/v2ray", "-config", file.string()})) {
      error_ = "a far end did not start";
      return;
    }
  }
  // The first server's URL serves for all shards: a request for it through far end 3 is redirected
  // to server 3.
  const std::string url = targets_.front()->Url("/generate_204");
  test::WriteFileBytes(temp_ / "endpoints.json",
                       R"({"test_urls":[{"url":")" + url + R"("},{"url":")" + url + R"("}]})");
  test::SetEnv(kEndpointsEnvVar, (temp_ / "endpoints.json").string());
  // Waiting starts after all far ends were launched, so they come up side by side instead of one
  // after another.
  for (int port : far_ports_) {
    if (!test::WaitUntil([&] { return CanConnectLocal(port, 50); }, 5000)) {
      error_ = "a far end did not start";
      return;
    }
  }
  // Nothing is ever said on these connections, so each request through such a node waits out
  // its time-out.
  silent_port_ = test::UnusedLoopbackPort();
  if (!silent_.Listen(silent_port_)) {
    error_ = "no silent listener";
    return;
  }
  // Accepted streams are kept in a vector because destroying one would close its connection, and
  // the client would then fail at once instead of waiting. The short accept wait lets the loop
  // notice a stop request.
  silent_holder_ = std::jthread([this](std::stop_token stop) {
    std::vector<platform::TcpStream> held;
    while (!stop.stop_requested()) {
      platform::TcpStream stream = silent_.Accept(20);
      if (stream.Valid()) held.push_back(std::move(stream));
    }
  });
  core_path_ = test::MakeV2rayCore(temp_ / "app");
  probe_dir_ = temp_ / "probe";
  std::filesystem::create_directories(probe_dir_);
}

LoopbackFarm::~LoopbackFarm() {
  silent_holder_ = std::jthread();  // stopped and joined before the listener closes
  test::SetEnv(kEndpointsEnvVar, "");
}

std::string LoopbackFarm::LiveKey(int n) const {
  // Nodes are dealt to the shards in turn: with eight ports, key 10 goes to port index 2. The
  // constructor must have filled far_ports_, since an empty list would mean a modulo by zero.
  return VlessKey(far_ports_[static_cast<size_t>(n) % far_ports_.size()], "N" + std::to_string(n));
}

std::string LoopbackFarm::SilentKey(int n) const { return VlessKey(silent_port_, "Silent" + std::to_string(n)); }

// Returns the last count read, which can still be at or above the limit when the deadline passes.
// Linux keeps a socket in TIME_WAIT for 60 seconds, so 70 seconds outlast all that existed at the
// start. An unreadable count is -1, which ends the wait at once for any limit from 0 up.
int LoopbackFarm::SettleTimeWait(int below) {
  auto count = [] {
    // "TCP: inuse 1 orphan 0 tw 882 alloc 1 mem 587"
    std::ifstream in("/proc/net/sockstat");
    for (std::string word; in >> word;) {
      if (word == "tw") {
        int tw = -1;
        in >> tw;
        return tw;
      }
    }
    return -1;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(70);
  int tw = count();
  while (tw >= below && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tw = count();
  }
  return tw;
}

LoopbackFarm::CpuTimes LoopbackFarm::ReadCpuTimes() {
  // "cpu  user nice system idle iowait irq softirq steal guest guest_nice"
  std::ifstream in("/proc/stat");
  std::string label;
  CpuTimes times;
  if (!(in >> label) || label != "cpu") return times;
  // Only the first eight fields are added up, because the kernel already includes guest time in
  // user and nice. Index 7, counted from zero, is steal.
  for (int field = 0; field < 8; ++field) {
    double value = 0;
    if (!(in >> value)) break;
    times.total += value;
    if (field == 7) times.steal = value;
  }
  return times;
}

double LoopbackFarm::StealPercent(const CpuTimes& before, const CpuTimes& after) {
  // The counters grow from boot, so only differences count: total going from 1000 to 1200 and
  // steal from 10 to 20 gives 5 percent. Two readings without a tick between them give 0.
  const double total = after.total - before.total;
  return total > 0 ? 100.0 * (after.steal - before.steal) / total : 0;
}

std::string LoopbackFarm::RefusedKey(int n) {
  // The keys differ just in the name after the # sign; cipher, password and address are the same
  // for every number.
  return "ss://" + Base64Encode("rc4-md5:pw") + "@127.0.0.1:8388#Refused" + std::to_string(n);
}

}  // namespace velmora::bench
