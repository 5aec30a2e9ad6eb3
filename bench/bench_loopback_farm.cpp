// The loopback far ends of the real-delay benchmarks (see loopback_farm.h).
#include "loopback_farm.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/local_ports.h"
#include "net/endpoints.h"
#include "support/core_fixtures.h"

namespace velmora::bench {
namespace {

constexpr char kUuid[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr int kShards = 8;

std::string VlessKey(int port, const std::string& name) {
  return "vless://" + std::string(kUuid) + "@127.0.0.1:" + std::to_string(port) + "?security=none&type=tcp#" + name;
}

}  // namespace

LoopbackFarm::LoopbackFarm() {
  if (!test::HaveV2rayCore()) {
    error_ = "the v2ray stand-in core is missing";
    return;
  }
  for (int k = 0; k < kShards; ++k) {
    targets_.push_back(std::make_unique<test::LoopbackHttpServer>());
    const int port = test::UnusedLoopbackPort();
    far_ports_.push_back(port);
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
  const std::string url = targets_.front()->Url("/generate_204");
  test::WriteFileBytes(temp_ / "endpoints.json",
                       R"({"test_urls":[{"url":")" + url + R"("},{"url":")" + url + R"("}]})");
  test::SetEnv(kEndpointsEnvVar, (temp_ / "endpoints.json").string());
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
  return VlessKey(far_ports_[static_cast<size_t>(n) % far_ports_.size()], "N" + std::to_string(n));
}

std::string LoopbackFarm::SilentKey(int n) const { return VlessKey(silent_port_, "Silent" + std::to_string(n)); }

std::string LoopbackFarm::RefusedKey(int n) {
  return "ss://" + Base64Encode("rc4-md5:pw") + "@127.0.0.1:8388#Refused" + std::to_string(n);
}

}  // namespace velmora::bench
