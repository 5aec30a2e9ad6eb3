// velmora-cli core get|update|rollback|data: the settings card's core actions without a window.
// The result is one JSON object on standard output; progress goes to standard error.
#include <chrono>
#include <iostream>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "cli/command.h"
#include "connection/connection_manager.h"
#include "net/core_fetch.h"
#include "net/endpoints.h"

namespace velmora::cli {
namespace {

// Runs one core action in the calling thread and reports its FetchResult as a single line of JSON.
// IsCoreAction tells which words are actions, and RunCoreAction relies on that having been asked.
// The action gets a progress callback that writes to standard error, so standard output holds
// nothing but the result. Outcome and step are turned into fixed words that do not depend on the
// language, while the message is worded by Say.
const char* OutcomeName(FetchOutcome outcome) {
  switch (outcome) {
    case FetchOutcome::Installed: return "installed";
    case FetchOutcome::AlreadyCurrent: return "already_current";
    case FetchOutcome::AlreadyInstalled: return "already_installed";
    case FetchOutcome::RolledBack: return "rolled_back";
    case FetchOutcome::NoPrevious: return "no_previous";
    case FetchOutcome::DataFilesUpdated: return "data_files_updated";
    case FetchOutcome::DataFilesCurrent: return "data_files_current";
    case FetchOutcome::Failed: return "failed";
    case FetchOutcome::Cancelled: return "cancelled";
  }
  return "failed";
}

const char* StepName(FetchStep step) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new step. A value that no case names ends as "manifest".
  switch (step) {
    case FetchStep::Manifest: return "manifest";
    case FetchStep::Download: return "download";
    case FetchStep::Checksum: return "checksum";
    case FetchStep::Unpack: return "unpack";
    case FetchStep::ConfigTest: return "config_test";
    case FetchStep::Swap: return "swap";
  }
  return "manifest";
}

// One decimal, in units of 1024 * 1024 bytes: 1572864 gives "1.5". Even the largest uint64_t fits
// the buffer.
std::string Megabytes(uint64_t bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buffer;
}

}  // namespace

// Keep this in step with the branches of RunCoreAction: its last else treats every word other than
// the first three as "data".
bool IsCoreAction(const std::string& word) {
  return word == "get" || word == "update" || word == "rollback" || word == "data";
}

int RunCoreAction(const std::string& action, Args args) {
  OptionReader options{args};
  std::string data_dir_text;
  options.Value("--data-dir", data_dir_text);
  if (options.error) return kExitUsage;
  // The reader has removed its option by now, so whatever is left is unknown.
  if (!args.empty()) return UsageLine("core [get|update|rollback|data] [--data-dir DIR]");
  CoreFetchOptions fetch;
  fetch.data_dir = DataDirOrDefault(data_dir_text);
  fetch.manifest_url = CurrentEndpoints().manifest_url;
  fetch.config_document = fetch.data_dir / kCoreConfigFileName;
  auto last = std::chrono::steady_clock::time_point();
  // Holds last by reference, so the callback must not be called after this function has returned.
  fetch.progress = [&last](const FetchProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    // Only the download step is shown, at most once in 500 ms: after a line at 0 ms, a report at
    // 200 ms is dropped and one at 600 ms printed. The report with received equal to total gets
    // through at once, so the finished size is seen.
    if (p.step != FetchStep::Download || (now - last < std::chrono::milliseconds(500) && p.received != p.total)) return;
    last = now;
    const Message step(TextId::CoreStepDownload);
    const std::string file = p.file;
    // A total of 0 selects the wording without a full size.
    const Message line = p.total ? Message(TextId::CoreFetchProgress, Message(file), Megabytes(p.received),
                                           Megabytes(p.total), Megabytes(static_cast<uint64_t>(p.bytes_per_second)))
                                 : Message(TextId::CoreFetchProgressNoTotal, Message(file), Megabytes(p.received),
                                           Megabytes(static_cast<uint64_t>(p.bytes_per_second)));
    std::cerr << Say(line) << "\n";
  };
  // With the error_code overload a failure does not throw; the action goes on with the directory
  // as it is.
  std::error_code ec;
  std::filesystem::create_directories(fetch.data_dir, ec);
  FetchResult result;
  if (action == "get") {
    result = InstallCore(fetch, CoreFetchMode::Get);
  } else if (action == "update") {
    result = InstallCore(fetch, CoreFetchMode::Update);
  } else if (action == "rollback") {
    // Takes the directory alone, so the progress callback plays no part in a rollback.
    result = RollBackCore(fetch.data_dir);
  } else {
    result = UpdateDataFiles(fetch, false);
  }
  // These four fields are in every result, with version null when there is none. Those added below
  // depend on the action and its outcome, so a reader has to test for them.
  nlohmann::json out = {{"outcome", OutcomeName(result.outcome)},
                        {"core", PathToUtf8(result.core)},
                        {"version", result.version.empty() ? nlohmann::json(nullptr) : nlohmann::json(result.version)},
                        {"message", Say(FetchResultText(result))}};
  if (!result.offered_version.empty()) out["offered_version"] = result.offered_version;
  if (!result.ok()) out["step"] = StepName(result.step);
  if (action != "data") out["tun_rights_lost"] = result.tun_rights_lost;
  // The data action gives this object even when both lists are empty; a core action gives it only
  // when a data file was updated or refused.
  if (action == "data" || !result.data_updated.empty() || !result.data_errors.empty()) {
    nlohmann::json refused = nlohmann::json::object();
    for (const auto& [name, why] : result.data_errors) refused[name] = Say(why);
    out["data_files"] = {{"updated", result.data_updated}, {"refused", refused}};
  }
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return result.ok() ? kExitOk : kExitFailed;
}

}  // namespace velmora::cli
