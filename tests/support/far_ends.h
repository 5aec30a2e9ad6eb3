// Real far ends on loopback for the end-to-end tunnel tests (Linux): v2ray server inbounds for
// vmess, vless and trojan (TLS with a certificate made for the test), ss-server for shadowsocks.
// Each one is started by the test and stopped with it.
#pragma once
#include <filesystem>
#include <string>

#include "platform/child_process.h"

namespace velmora::test {

class FarEnd {
 public:
  // protocol: "vmess", "vless", "trojan" or "shadowsocks". Started() tells whether it listens.
  FarEnd(const std::string& protocol, const std::filesystem::path& work_dir);
  ~FarEnd() { Stop(); }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  bool Started() const { return started_; }
  int Port() const { return port_; }
  // A share link the client's parser reads, pointing at this far end.
  const std::string& Key() const { return key_; }
  const std::string& Error() const { return error_; }
  void Stop();

 private:
  platform::ChildProcess process_;
  bool started_ = false;
  int port_ = 0;
  std::string key_;
  std::string error_;
};

}  // namespace velmora::test
