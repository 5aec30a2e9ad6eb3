// The once-per-run update check: fetch the version manifest, compare its latest_version with our
// own by numeric components, trace every step to update_debug.txt in the data directory, and hand a found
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
// has grown past kUpdateTraceMaxBytes. Every other value it quotes from the manifest or the reply
// (the version, a dropped link, an error text) keeps at most kUpdateTraceValueBytes.
inline constexpr size_t kUpdateTraceBodyBytes = 4096;
inline constexpr size_t kUpdateTraceValueBytes = 64;
// A longer latest_version is not a version; a longer changelog is cut before the dialog shows it.
inline constexpr size_t kMaxVersionBytes = 64;
inline constexpr size_t kMaxChangelogBytes = 16 * 1024;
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

// How a manifest's version compares with ours. A version is dot-separated decimal components
// (white space around it ignored; each at most 9 digits; missing ones count as 0), optionally
// followed by "-" and a pre-release tag of letters, digits, dots and dashes, which ranks below
// the release itself ("2.0.3-beta" < "2.0.3"), and optionally "+" and build data, which is
// ignored. Anything else (or more than kMaxVersionBytes) ("v2.0.3", "2.0.2 beta", "99999999999999999999") is not a version.
enum class VersionOrder { kOlder, kSame, kNewer, kNotAVersion };
VersionOrder CompareVersions(std::string_view latest, std::string_view current);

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
