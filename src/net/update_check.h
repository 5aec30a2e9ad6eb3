// The once-per-run update check: fetch the version manifest, compare its latest_version with our
// own byte for byte, trace every step to update_debug.txt in the data directory, and hand a found
// update to the interface thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/ui_queue.h"
#include "version.h"

namespace velmora {

// The version a manifest is compared with (kUpdateUserAgent, in version.h, names it too).
inline constexpr const char* kCurrentVersion = kDisplayVersion;
inline constexpr uint32_t kUpdateTimeoutMs = 5000;
inline constexpr const char kUpdateTraceFile[] = "update_debug.txt";  // in the data directory
// The trace keeps at most this much of a manifest body per check, and starts afresh once the file
// has grown past kUpdateTraceMaxBytes.
inline constexpr size_t kUpdateTraceBodyBytes = 4096;
inline constexpr uint64_t kUpdateTraceMaxBytes = 256 * 1024;

// data_dir / kUpdateTraceFile.
std::filesystem::path UpdateTracePath(const std::filesystem::path& data_dir);

struct UpdateInfo {
  std::string latest_version;
  std::string download_url;  // only an http:// or https:// link; anything else is dropped
  std::string changelog;
};

// The manifest's members as the check reads them: a member that is missing or not a JSON string
// reads as empty. is_object is false when the body is not a JSON object.
struct ManifestFields {
  bool is_object = false;
  std::string latest_version;
  std::string download_url;
  std::string changelog;
};
ManifestFields ReadManifest(std::string_view body);

// One check against manifest_url, appending its trace lines to trace_file (private to the user,
// never written through a link; the lines are lost when it cannot be opened). The update when the
// manifest names a greater version, else nullopt. The request ends at the latest after twice
// timeout_ms (tests shrink it; the client uses the default); a stop request cancels it at once
// (traced as an HTTP error).
std::optional<UpdateInfo> RunUpdateCheck(const std::string& manifest_url, const std::filesystem::path& trace_file,
                                         uint32_t timeout_ms = kUpdateTimeoutMs, std::stop_token stop = {});

// RunUpdateCheck; a found update is posted to the queue as one closure that calls apply (on the
// interface thread, when it drains the queue).
void PostUpdateCheck(const UiQueuePtr& queue, std::function<void(const UpdateInfo&)> apply,
                     const std::string& manifest_url, const std::filesystem::path& trace_file,
                     std::stop_token stop = {});

// The worker body: PostUpdateCheck with the built-in manifest URL and the trace in data_dir.
void UpdateCheckWorker(const UiQueuePtr& queue, std::function<void(const UpdateInfo&)> apply,
                       const std::filesystem::path& data_dir, std::stop_token stop = {});

}  // namespace velmora
