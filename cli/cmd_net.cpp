// velmora-cli fetch / ping / ip / device / update-check: the network services of the client run
// once from the command line, results printed as JSON (ping: one "name<TAB>ms" line per key).
#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/records.h"
#include "cli/command.h"
#include "core/core_location.h"
#include "keys/parsed_node.h"
#include "keys/share_link.h"
#include "base/text.h"
#include "net/device_identity.h"
#include "net/ip_check.h"
#include "net/ping.h"
#include "net/subscription.h"
#include "net/update_check.h"
#include "platform/child_process.h"
#include "platform/paths.h"

namespace velmora::cli {
namespace {

// Calls the client's network services once per command and prints what they return. Most commands
// check their arguments, make one call and print one JSON object. Ping instead turns the keys into
// a list of jobs, lets several threads fill in the latencies and prints after all of them have
// ended. The exit code of fetch and ip follows the service's ok, while a finished ping or update
// check exits with kExitOk whatever it found.
void Print(const Json& value) { std::cout << value.dump(2, ' ', false, Json::error_handler_t::replace) << "\n"; }

std::filesystem::path DataDir() { return platform::UserDataDir(platform::ExecutableDir()); }

// A port number 1..65535 from text, or 0.
int ReadPort(const std::string& text) {
  // 0 can serve as the refusal because it is no valid port.
  std::optional<int32_t> v = ParseInt(text);
  return v && *v >= 1 && *v <= 65535 ? *v : 0;
}

int RunFetch(Args args) {
  OptionReader options{args};
  std::string port_text;
  int port = 0;
  if (options.Value("--port", port_text)) {
    // An explicit "--port 0" is refused here, since a port of 0 further down stands for the option
    // not being given.
    port = ReadPort(port_text);
    if (port == 0) return UsageError(Message(TextId::CliPortValue, "--port"));
  }
  if (options.error) return kExitUsage;
  if (args.size() != 1) return UsageLine("fetch URL [--port N]");
  SubscriptionResult r = FetchSubscription(args[0], port, DataDir(), kExpireActive);
  Json keys = Json::array();
  // Keys and errors are printed whether or not ok is set, so a failed fetch still shows what came
  // with it.
  for (const auto& [name, url] : r.keys) keys.push_back(Json{{"name", name}, {"url", url}});
  Json out = Json::object();
  out["ok"] = r.ok;
  out["error"] = Say(r.error);
  out["keys"] = std::move(keys);
  Json errors = Json::array();
  for (const Message& error : r.errors) errors.push_back(Say(error));
  out["errors"] = std::move(errors);
  out["expiry_text"] = r.expiry_text;
  Print(out);
  return r.ok ? kExitOk : kExitFailed;
}

// One entry per key, in the order given. A job that is not measurable keeps its latency of -1 and
// still gets its line in the output.
struct PingJob {
  std::string name;
  PingTarget target;
  bool measurable = false;
  int latency = -1;
};

int RunPing(Args args) {
  OptionReader options{args};
  // Taken from default settings, so without --method the tool measures as a client with untouched
  // settings would.
  std::string method = Settings{}.ping_method;
  std::string target_text = "0";
  options.Value("--method", method);
  options.Value("--target", target_text);
  if (options.error) return kExitUsage;
  if (method != "real" && method != "auto" && method != "tcp" && method != "icmp") {
    return UsageError(Message(TextId::CliMethodValue));
  }
  if (target_text != "0" && target_text != "1") return UsageError(Message(TextId::CliTargetValue));
  std::vector<std::string> keys;
  int exit_code = kExitOk;
  if (!TakeKeys(args, false, keys, exit_code)) return exit_code;
  if (keys.empty()) {
    return UsageLine("ping [--method real|auto|tcp|icmp] [--target 0|1] KEY...|-|--key-file FILE");
  }

  std::vector<PingJob> jobs;
  for (const std::string& key : keys) {
    PingJob job;
    job.target.url = key;
    Message error;
    // A key that does not parse does not stop the run; its job just stays unmeasurable.
    if (std::optional<ParsedNode> node = ParseKey(key, error)) {
      job.name = node->name;
      job.target.host = node->address;
      job.target.port = node->port;
      job.target.udp = node->udp;
      // A full configuration counts as measurable even when the node has no address of its own.
      job.measurable = !node->address.empty() || node->is_full_config;
    } else {
      job.name = RedactedKey(key);  // a refused key is named without its credentials
    }
    jobs.push_back(std::move(job));
  }

  const std::filesystem::path data_dir = DataDir();
  PingContext context;
  context.core_path = CoreSearch::ForClient(platform::ExecutableDir(), data_dir).Resolve();
  context.probe_dir = data_dir / "probe";
  context.url_target = target_text == "1" ? 1 : 0;
  if (method == "real") {
    std::error_code ec;
    std::filesystem::create_directories(context.probe_dir, ec);
  }
  PingProviderPtr provider = MakePingProvider(method, context);

  // As a ping-all run does it: at most MaxParallel workers take the next job (a whole batch when
  // the provider measures batches through one core) until none is left.
  auto* batcher = dynamic_cast<IBatchPingProvider*>(provider.get());
  // The lower bound of 1 matters: with a batch of 0 the division below would fail, and each worker
  // would get 0 as its first job forever.
  const size_t batch = batcher != nullptr ? std::max<size_t>(batcher->BatchSize(), 1) : 1;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // The atomic counter gives each range to one worker. With 10 jobs and a batch of 4 the ranges
    // are 0-3, 4-7 and 8-9; the next value, 12, ends the loop.
    for (size_t first = next++ * batch; first < jobs.size(); first = next++ * batch) {
      const size_t last = std::min(first + batch, jobs.size());
      std::vector<PingTarget> targets;
      // Maps a target's position back to its job, as skipped jobs leave gaps: if job 1 of 0-3 is
      // not measurable, owners is {0, 2, 3} and result 1 belongs to job 2.
      std::vector<size_t> owners;
      for (size_t i = first; i < last; ++i) {
        if (!jobs[i].measurable) continue;
        targets.push_back(jobs[i].target);
        owners.push_back(i);
      }
      if (batcher != nullptr) {
        // No lock is needed, because ranges do not overlap and each latency is written by the
        // worker that took it. The callback uses this pass's locals, so it must not be called
        // after MeasureBatch returns.
        batcher->MeasureBatch(targets, [&](size_t k, int latency) { jobs[owners[k]].latency = latency; });
      } else {
        for (size_t k = 0; k < targets.size(); ++k) jobs[owners[k]].latency = provider->Measure(targets[k]);
      }
    }
  };
  // Batches rounded up, capped by the provider's limit: 10 jobs in batches of 4 need 3 threads, or
  // 2 if MaxParallel is 2.
  size_t count = std::min((jobs.size() + batch - 1) / batch, static_cast<size_t>(std::max(1, provider->MaxParallel())));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) threads.emplace_back(worker);
  // Joining first makes every latency final before it is read, and the lines come out in key order
  // rather than in order of finishing.
  for (std::thread& t : threads) t.join();
  for (const PingJob& job : jobs) std::cout << job.name << "\t" << job.latency << "\n";
  return kExitOk;
}

int RunIp(Args args) {
  OptionReader options{args};
  std::string port_text;
  bool has_port = options.Value("--port", port_text);
  if (options.error) return kExitUsage;
  // The port is required here, unlike in fetch.
  if (!has_port || !args.empty()) return UsageLine("ip --port N");
  int port = ReadPort(port_text);
  if (port == 0) return UsageError(Message(TextId::CliPortValue, "--port"));
  IpCheckResult r = LookupExternalIp(port);
  Print(Json{{"ok", r.ok}, {"ip", Say(r.ip)}, {"country", Say(r.country)}, {"service", r.service}});
  return r.ok ? kExitOk : kExitFailed;
}

int RunDevice(const Args& args) {
  if (!args.empty()) return UsageLine("device");
  Print(Json{{"computer_name", ComputerName()}, {"os_version", OsVersionText()}, {"device_id", DeviceId(DataDir())}});
  return kExitOk;
}

int RunUpdateCheckCommand(const Args& args) {
  if (!args.empty()) return UsageLine("update-check");
  std::optional<UpdateInfo> found = velmora::RunUpdateCheck(CurrentEndpoints().manifest_url, UpdateTracePath(DataDir()));
  Json out = Json::object();
  out["update_available"] = found.has_value();
  out["current_version"] = kCurrentVersion;
  // Without an update these fields are left out, so a caller should read update_available first
  // and not rely on the exit code.
  if (found) {
    out["latest_version"] = found->latest_version;
    out["download_url"] = found->download_url;
    out["changelog"] = found->changelog;
  }
  Print(out);
  return kExitOk;
}

}  // namespace

VELMORA_CLI_COMMAND({"fetch", "fetch URL [--port N]", TextId::CliAboutFetch, RunFetch});
// The usage text is repeated in RunPing; change both together.
VELMORA_CLI_COMMAND({"ping", "ping [--method real|auto|tcp|icmp] [--target 0|1] KEY...|-|--key-file FILE",
                     TextId::CliAboutPing, RunPing});
VELMORA_CLI_COMMAND({"ip", "ip --port N", TextId::CliAboutIp, RunIp});
VELMORA_CLI_COMMAND({"device", "device", TextId::CliAboutDevice, RunDevice});
VELMORA_CLI_COMMAND({"update-check", "update-check", TextId::CliAboutUpdateCheck, RunUpdateCheckCommand});

}  // namespace velmora::cli
