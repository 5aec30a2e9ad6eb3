// Real far ends on loopback for the end-to-end tunnel tests (Linux): v2ray server inbounds for
// vmess, vless and trojan (TLS with a certificate made for the test), ss-server for shadowsocks.
// Each one is started by the test and stopped with it.
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "platform/child_process.h"

namespace velmora::test {

class FarEnd {
 public:
  // protocol: "vmess", "vless", "trojan" or "shadowsocks". Started() tells whether it listens.
  // The v2ray far ends resolve the names of `hosts` (name -> address) themselves, names nothing
  // else on the machine knows, and log every destination they are asked for (AccessLog()).
  FarEnd(const std::string& protocol, const std::filesystem::path& work_dir,
         const std::map<std::string, std::string>& hosts = {});
  ~FarEnd() { Stop(); }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  bool Started() const { return started_; }
  int Port() const { return port_; }
  // A share link the client's parser reads, pointing at this far end.
  const std::string& Key() const { return key_; }
  const std::string& Error() const { return error_; }
  // The destinations asked for so far, one "accepted tcp:HOST:PORT" line each (v2ray far ends).
  std::string AccessLog() const;
  void Stop();

 private:
  platform::ChildProcess process_;
  bool started_ = false;
  int port_ = 0;
  std::string key_;
  std::string error_;
  std::filesystem::path access_log_;
};

}  // namespace velmora::test
