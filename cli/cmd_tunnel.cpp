// velmora-cli subcommands over the tunnel: "connect" holds a headless tunnel until stopped,
// printing each connection event as one JSON line; "proxy restore" puts the user's system proxy
// settings back after a crash.
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/event_log.h"
#include "base/path_text.h"
#include "app/app.h"
#include "cli/command.h"
#include "connection/connection_manager.h"
#include "connection/system_proxy.h"
#include "keys/share_link.h"
#include "net/ping.h"
#include "base/text.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/stop_signal.h"

namespace velmora::cli {
namespace {

const char* KindName(ConnEventKind kind) {
  switch (kind) {
    case ConnEventKind::Connected: return "Connected";
    case ConnEventKind::Failed: return "Failed";
    case ConnEventKind::Disconnected: return "Disconnected";
    case ConnEventKind::CoreLost: return "CoreLost";
    case ConnEventKind::Probe: return "Probe";
    case ConnEventKind::Restarted: return "Restarted";
    case ConnEventKind::ProxyNotSet: return "SystemProxyNotSet";
  }
  return "Unknown";
}

// Prints the event log's lines that arrived since the last call to standard error.
class LogPump {
 public:
  explicit LogPump(const EventLog& log) : log_(log) {}
  void Flush() {
    int32_t now = log_.ChangeCount();
    int32_t fresh = now - printed_;
    if (fresh <= 0) return;
    std::vector<std::string> lines = SplitLines(log_.JoinedText(English()));
    size_t start = lines.size() > static_cast<size_t>(fresh) ? lines.size() - static_cast<size_t>(fresh) : 0;
    for (size_t i = start; i < lines.size(); ++i) std::cerr << lines[i] << "\n";
    std::cerr.flush();
    printed_ = now;
  }

 private:
  const EventLog& log_;
  int32_t printed_ = 0;
};

// connect KEY|-|--key-file FILE [--settings FILE] [--system-proxy] [--data-dir DIR] [--core-dir DIR] [--name NAME]
int RunConnect(const Args& arguments) {
  Args args = arguments;
  OptionReader options{args};
  const bool system_proxy = options.Flag("--system-proxy");
  std::string settings_path, data_dir_text, core_dir_text, name;
  options.Value("--settings", settings_path);
  options.Value("--data-dir", data_dir_text);
  options.Value("--core-dir", core_dir_text);
  options.Value("--name", name);
  if (options.error) return kExitUsage;
  std::vector<std::string> keys;
  int exit_code = kExitOk;
  if (!TakeKeys(args, true, keys, exit_code)) return exit_code;
  if (keys.size() != 1) return UsageError(Message(TextId::CliConnectOneKey));
  const std::string& key = keys[0];
  Settings settings;
  if (!settings_path.empty() && !ReadSettingsFile(settings_path, settings, exit_code)) return exit_code;
  const std::filesystem::path data_dir = DataDirOrDefault(data_dir_text);
  // Without --core-dir the core is looked for where the client looks for it.
  const CoreSearch core_search = core_dir_text.empty() ? CoreSearch::ForClient(platform::ExecutableDir(), data_dir)
                                                       : CoreSearch::InDirectory(PathFromUtf8(core_dir_text));
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  // The tunnel writes config.json (and with --system-proxy the proxy backup) into the data
  // directory: it holds the directory's client lock as the window does, so an import (whose start
  // would restore the proxy and clear config.json), the window or a second connect stays out.
  platform::FileLock client_lock;
  if (platform::HoldClientRunningLock(data_dir, client_lock, 0) == platform::LockResult::Busy) {
    std::cerr << "velmora-cli: " << Say(Message(TextId::CliTunnelDirBusy, PathToUtf8(data_dir))) << "\n";
    return kExitFailed;
  }

  Message parse_error;
  const std::optional<ParsedNode> node = ParseKey(key, parse_error);
  const ConnectRequest request =
      MakeConnectRequest(settings, key, !name.empty() ? name : node ? node->name : RedactedKey(key));

  platform::InstallStopHandler();
  // A logoff or shutdown takes the tunnel down and puts the system proxy back before it lets
  // the process end.
  platform::SessionEndWatch session_end;
  std::optional<SystemProxy> proxy;
  if (system_proxy) {
    proxy.emplace(data_dir / kProxyBackupFileName);
    // Settings a crashed run left behind come back first.
    if (!proxy->Restore()) std::cerr << "velmora-cli: " << Say(proxy->LastError()) << "\n";
  }
  EventLog log;
  LogPump pump(log);
  std::mutex out_mutex;
  std::mutex state_mutex;
  bool ended = false;  // the tunnel failed or was lost
  bool disconnected = false;
  auto on_event = [&](const ConnEvent& e) {
    {
      nlohmann::ordered_json line = {{"kind", KindName(e.kind)},
                             {"attempt", e.attempt},
                             {"text", Say(e.text)},
                             {"latency_ms", e.latency_ms},
                             {"failures", e.failures}};
      std::lock_guard<std::mutex> lock(out_mutex);
      std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
    }
    std::lock_guard<std::mutex> lock(state_mutex);
    if (e.kind == ConnEventKind::Failed || e.kind == ConnEventKind::CoreLost) ended = true;
    if (e.kind == ConnEventKind::Disconnected) disconnected = true;
  };
  ConnectionManager manager(core_search, data_dir, &log, proxy ? &*proxy : nullptr, on_event, ProbeThroughProxy);
  manager.RequestConnect(request);

  auto finished = [&] {
    std::lock_guard<std::mutex> lock(state_mutex);
    return ended;
  };
  while (!platform::StopRequested() && !finished()) {
    pump.Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool failed = finished();
  if (!failed) {
    manager.RequestDisconnect();
    for (int i = 0; i < 200; ++i) {  // at most 10 s for the core to stop
      {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (disconnected) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  manager.Close();
  platform::StopHandled();
  pump.Flush();
  return failed ? kExitFailed : kExitOk;
}

// proxy restore [--if-stale] [--data-dir DIR]
int RunProxy(const Args& arguments) {
  Args args = arguments;
  OptionReader options{args};
  const bool if_stale = options.Flag("--if-stale");
  std::string data_dir_text;
  options.Value("--data-dir", data_dir_text);
  if (options.error) return kExitUsage;
  if (args.size() != 1 || args[0] != "restore") return UsageLine("proxy restore [--if-stale] [--data-dir DIR]");
  const std::filesystem::path data_dir = DataDirOrDefault(data_dir_text);
  SystemProxy proxy(data_dir / kProxyBackupFileName);
  std::error_code ec;
  const bool had_backup = std::filesystem::exists(proxy.BackupFile(), ec);
  // The logon entry's run: a client that holds the data directory owns the proxy and its backup
  // (it restores them itself and removes the entry). The lock is kept while restoring, so a client
  // starting meanwhile waits for the restore.
  platform::FileLock client_lock;
  if (if_stale && std::filesystem::is_directory(data_dir, ec) &&
      platform::HoldClientRunningLock(data_dir, client_lock, 0) == platform::LockResult::Busy) {
    std::cout << nlohmann::json{{"backup", had_backup}, {"restored", false}, {"client_running", true}}.dump() << "\n";
    return kExitOk;
  }
  const bool ok = proxy.Restore();
  nlohmann::json out = {{"backup", had_backup}, {"restored", ok}};
  if (if_stale) out["put_back"] = proxy.PutBack();
  std::cout << out.dump() << "\n";
  if (!ok) std::cerr << "velmora-cli: " << Say(proxy.LastError()) << "\n";
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

VELMORA_CLI_COMMAND(
    {"connect",
     "connect KEY|-|--key-file FILE [--settings FILE] [--system-proxy] [--data-dir DIR] [--core-dir DIR] [--name NAME]",
     TextId::CliAboutConnect, RunConnect});
VELMORA_CLI_COMMAND({"proxy", "proxy restore [--if-stale] [--data-dir DIR]", TextId::CliAboutProxy, RunProxy});

}  // namespace velmora::cli
