// Starts the loopback far ends: a v2ray server for vmess/vless/trojan, ss-server for shadowsocks.
#include "support/far_ends.h"

#include <nlohmann/json.hpp>

#include "core/local_ports.h"
#include "support/core_fixtures.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"

namespace velmora::test {
namespace {

// Each far end is a server process on a loopback port, paired with a share link that leads to it.
// The constructor picks the port, then builds the server's settings and the link from the same
// port and credential, so the two must be changed together. Shadowsocks is configured by command
// line arguments, the other protocols by a JSON file in the work directory. After the spawn it
// waits for the port to open; any failure leaves started_ false and a reason in error_.
constexpr const char kUuid[] = "5f0e2a97-1c3b-47e9-9a6d-0b7c5e2f4a19";
constexpr const char kPassword[] = "tunnel-test-secret";

// Turns three bytes into four characters of six bits each, so "Man" becomes "TWFu". The leftover
// bytes are padded: "M" gives "TQ==" and "Ma" gives "TWE=". Empty input gives an empty string.
std::string Base64(const std::string& in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Without the casts, a byte above 127 in a signed char would be sign-extended and overwrite
    // the bits of its neighbours.
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Runs a tool to its end (bounded); true on exit code 0.
bool RunToEnd(const std::string& exe, const std::vector<std::string>& args) {
  platform::ChildSpec spec;
  spec.executable = exe;
  spec.arguments = args;
  platform::ChildProcess child;
  platform::ChildFailure error;
  if (!child.Spawn(spec, error)) return false;
  char buffer[4096];
  // The output is read and dropped before waiting, because a tool that fills a pipe nobody reads
  // would block and never exit.
  while (child.Read(buffer, sizeof(buffer)) > 0) {
  }
  bool exited = child.WaitExit(30000);
  // A tool still running after the wait counts as failed.
  int code = exited ? child.ExitCode() : 1;
  child.Close();
  return code == 0;
}

}  // namespace

FarEnd::FarEnd(const std::string& protocol, const std::filesystem::path& work_dir,
               const std::map<std::string, std::string>& hosts) {
  std::filesystem::create_directories(work_dir);
  port_ = UnusedLoopbackPort();
  platform::ChildSpec spec;
  spec.tie_to_owner = true;
  spec.working_directory = work_dir;
  if (protocol == "shadowsocks") {
    spec.executable = "/usr/bin/ss-server";
    spec.arguments = {"-s", "127.0.0.1", "-p", std::to_string(port_), "-k", kPassword, "-m", "aes-256-gcm"};
    key_ = "ss://" + Base64(std::string("aes-256-gcm:") + kPassword) + "@127.0.0.1:" + std::to_string(port_) +
           "#Shadowsocks%20far%20end";
  } else {
    nlohmann::json inbound = {{"listen", "127.0.0.1"}, {"port", port_}, {"protocol", protocol}};
    if (protocol == "vmess") {
      inbound["settings"] = {{"clients", {{{"id", kUuid}, {"alterId", 0}}}}};
      // The link is Base64 over this JSON. Its id and aid have to match the id and alterId of the
      // inbound; port and aid are strings here but numbers there.
      nlohmann::json link = {{"v", "2"},   {"ps", "VMess far end"}, {"add", "127.0.0.1"}, {"port", std::to_string(port_)},
                             {"id", kUuid}, {"aid", "0"},           {"net", "tcp"},       {"type", "none"},
                             {"tls", ""},   {"scy", "auto"}};
      key_ = "vmess://" + Base64(link.dump());
    } else if (protocol == "vless") {
      inbound["settings"] = {{"clients", {{{"id", kUuid}}}}, {"decryption", "none"}};
      key_ = std::string("vless://") + kUuid + "@127.0.0.1:" + std::to_string(port_) +
             "?encryption=none&security=none&type=tcp#VLESS%20far%20end";
    } else if (protocol == "trojan") {
      const std::string cert = (work_dir / "cert.pem").string();
      const std::string key = (work_dir / "key.pem").string();
      // -nodes leaves the key unencrypted, so the server can load it without a passphrase. The
      // certificate is self-signed, hence allowInsecure=1 in the link, and its names include the
      // localhost that the link sends as sni.
      if (!RunToEnd("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                         "-days", "1", "-subj", "/CN=localhost", "-addext",
                                         "subjectAltName=DNS:localhost,IP:127.0.0.1"})) {
        error_ = "openssl could not make a certificate";
        return;
      }
      inbound["settings"] = {{"clients", {{{"password", kPassword}}}}};
      inbound["streamSettings"] = {{"network", "tcp"},
                                   {"security", "tls"},
                                   {"tlsSettings", {{"certificates", {{{"certificateFile", cert}, {"keyFile", key}}}}}}};
      key_ = std::string("trojan://") + kPassword + "@127.0.0.1:" + std::to_string(port_) +
             "?security=tls&sni=localhost&type=tcp&allowInsecure=1#Trojan%20far%20end";
    } else {
      error_ = "unknown protocol " + protocol;
      return;
    }
    // Set only for the v2ray protocols; for shadowsocks the path stays empty and AccessLog()
    // returns an empty string.
    access_log_ = work_dir / "access.log";
    nlohmann::json config = {{"log", {{"loglevel", "warning"}, {"access", access_log_.string()}}},
                             {"inbounds", {inbound}},
                             {"outbounds", {{{"protocol", "freedom"}}}}};
    if (!hosts.empty()) {
      // The hosts table works only together with the domainStrategy below: by default the freedom
      // outbound resolves names through the system, which knows nothing of this table.
      config["dns"] = {{"hosts", hosts}, {"servers", {"localhost"}}};
      // IPv4 only: the core's resolver may add ::1 to a name mapped to 127.0.0.1, and the
      // loopback servers behind the far end listen on 127.0.0.1 alone.
      config["outbounds"][0]["settings"] = {{"domainStrategy", "UseIPv4"}};
    }
    const std::filesystem::path file = work_dir / "far_end.json";
    WriteFileBytes(file, config.dump(2));
    spec.executable = "/usr/bin/v2ray";
    spec.arguments = {"-config", file.string()};
  }
  platform::ChildFailure failure;
  if (!process_.Spawn(spec, failure)) {
    error_ = protocol + " far end did not start (" + failure.step + " " + std::to_string(failure.code) + ")";
    return;
  }
  // The wait ends when the port accepts a connection or the process exits, so a server that dies
  // at once does not cost the full 10 s. The second IsRunning check tells the two cases apart.
  started_ = WaitUntil([&] { return !process_.IsRunning() || CanConnectLocal(port_, 50); }, 10000) &&
             process_.IsRunning();
  if (!started_) error_ = protocol + " far end did not open its port";
}

std::string FarEnd::AccessLog() const { return access_log_.empty() ? std::string() : ReadFileBytes(access_log_); }

void FarEnd::Stop() {
  // The destructor also comes here, including after a constructor that returned before spawning
  // anything.
  if (!process_.Started()) return;
  process_.Stop(3000);
  process_.Close();
  started_ = false;
}

}  // namespace velmora::test
