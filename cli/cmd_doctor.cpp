// velmora-cli doctor: runs the node doctor on one key and prints each step and the verdict, as a
// table or (--json) one JSON object per line.
#include <atomic>
#include <chrono>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/conflict_detect.h"
#include "cli/command.h"
#include "connection/system_proxy.h"
#include "keys/parsed_node.h"
#include "net/node_doctor.h"
#include "platform/child_process.h"
#include "platform/paths.h"
#include "platform/stop_signal.h"

namespace velmora::cli {
namespace {

// Diagnoses one key by running DiagnoseNode on a second thread while the calling thread watches
// for a stop request. Options and key are settled first, the on_stage callback prints the steps as
// they are reported, and the verdict follows once the worker has been joined. The two threads
// share the report, the stop source and the finished flag. The exit code follows the verdict, so a
// completed diagnosis of a node that does not work still ends in kExitFailed.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

int RunDoctor(Args args) {
  OptionReader options{args};
  std::string settings_path;
  std::string target_text = "0";
  const bool json = options.Flag("--json");
  const bool have_settings = options.Value("--settings", settings_path);
  options.Value("--target", target_text);
  if (options.error) return kExitUsage;
  if (target_text != "0" && target_text != "1") return UsageError(Message(TextId::CliTargetValue));
  std::vector<std::string> keys;
  int exit_code = kExitOk;
  if (!TakeKeys(args, true, keys, exit_code)) return exit_code;
  for (const std::string& a : keys) {
    if (a.rfind("--", 0) == 0) return UsageError(Message(TextId::CliUnknownOption, "doctor", a));
  }
  if (keys.size() != 1) return UsageLine("doctor KEY|-|--key-file FILE [--settings FILE] [--target 0|1] [--json]");
  Settings settings;
  if (have_settings && !ReadSettingsFile(settings_path, settings, exit_code)) return exit_code;
  settings.lang = English() ? "en" : "ru";  // the tool's language, not the settings file's

  const std::filesystem::path data_dir = platform::UserDataDir(platform::ExecutableDir());
  PingContext context;
  context.core_path = platform::ExecutableDir() / "core" / ("xray" + platform::ExecutableSuffix());
  context.probe_dir = data_dir / "probe";
  context.url_target = target_text == "1" ? 1 : 0;

  DoctorOptions doctor;
  doctor.device_checks = true;
  // The tool runs beside no tunnel of its own: a system proxy in force is someone else's.
  doctor.system_facts = [] { return GatherSystemFacts(SystemConflictSources(), false, &SystemProxySettingsStore()); };
  doctor.on_stage = [&](const DoctorStage& stage) {
    if (json) {
      Json line{{"stage", stage.name}, {"outcome", StageOutcomeName(stage.outcome)}, {"ms", stage.ms}, {"fact", stage.fact.Render(English())}};
      std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    } else {
      std::cout << Padded(stage.name, 8) << Padded(StageOutcomeName(stage.outcome), 9)
                << Padded(std::to_string(stage.ms) + " ms", 10) << stage.fact.Render(English()) << std::endl;
    }
  };
  // Ctrl+C (or the end of the session) stops the run like the client's cancel: its core is ended
  // and its documents removed before the program ends.
  platform::InstallStopHandler();
  std::stop_source stop;
  std::atomic<bool> finished{false};
  DoctorReport report;
  {
    std::jthread run([&] {
      report = DiagnoseNode(keys[0], settings, context, stop.get_token(), doctor);
      finished = true;
    });
    while (!finished) {
      if (platform::StopRequested()) stop.request_stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  const std::string text = VerdictText(report, English() ? "en" : "ru");
  const bool works = report.verdict == DoctorVerdict::kWorks;
  if (json) {
    Json line{{"verdict", text},
              {"kind", VerdictName(report.verdict)},
              {"works", works},
              {"latency_ms", report.latency_ms},
              {"out_of_time", report.out_of_time}};
    std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  } else {
    std::cout << "\n" << text << std::endl;
  }
  return works ? kExitOk : kExitFailed;
}

}  // namespace

VELMORA_CLI_COMMAND({"doctor", "doctor KEY|-|--key-file FILE [--settings FILE] [--target 0|1] [--json]",
                     TextId::CliAboutDoctor, RunDoctor});

}  // namespace velmora::cli
