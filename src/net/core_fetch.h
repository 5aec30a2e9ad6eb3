// Getting, updating and rolling back the Xray core in the data directory, and fetching its data
// files, from the update manifest's "core" and "data_files" members. Every step runs on the
// calling (worker) thread and can be cancelled; a failed step names itself and leaves the working
// core as it was:
//   manifest -> download (https only, bounded in time and size) -> SHA-256 -> unpack into
//   core.new (checked names and sizes) -> the new core's configuration test of the connection
//   document -> core becomes core.prev, core.new becomes core.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/texts.h"
#include "core/zip_archive.h"
#include "net/device_identity.h"  // Sha256Hex

namespace velmora {

inline constexpr const char kCoreFolderName[] = "core";
inline constexpr const char kNewCoreFolderName[] = "core.new";
inline constexpr const char kPreviousCoreFolderName[] = "core.prev";
// The data files are checked with a copy of the core in this folder before they replace the old ones.
inline constexpr const char kDataCheckFolderName[] = "core.check";
// When the data files were last fetched (its modification time): they are fetched again a week later.
inline constexpr const char kDataFilesStampName[] = "data_files.checked";
inline constexpr int kDataFilesRefreshDays = 7;
// Written into a core folder this client installed ({"version", "url"}): only such a core gets
// its data files fetched without being asked (a core the user put there is left as it is).
inline constexpr const char kFetchedMarkerName[] = "fetched.json";

inline constexpr size_t kMaxCoreDownloadBytes = 128u << 20;  // the archive or one data file
inline constexpr uint32_t kCoreDownloadWaitMs = 30000;       // each wait of a download
inline constexpr uint32_t kCoreDownloadTotalMs = 15 * 60 * 1000;  // the whole of one download

// One downloadable file: an https:// (or loopback http://) URL and its SHA-256 in lower-case hex.
struct ReleaseFile {
  std::string url;
  std::string sha256;
};

struct CoreRelease {
  std::string version;
  ReleaseFile file;  // the zip for this system
};

// The core members of the update manifest. Older manifests have neither; members that are not
// of the expected form (no such system, a URL that is not https, a checksum that is not 64 hex
// digits) read as absent, so the rest of the manifest still works.
//   "core": {"version": "26.1.13", "files": {"linux-x64": {"url": ..., "sha256": ...}, ...}}
//   "data_files": {"geoip.dat": {"url": ..., "sha256": ...}, "geosite.dat": {...}}
struct CoreManifest {
  std::optional<CoreRelease> core;
  std::map<std::string, ReleaseFile> data_files;
};
CoreManifest ReadCoreManifest(std::string_view body, std::string_view system);

enum class FetchStep { Manifest, Download, Checksum, Unpack, ConfigTest, Swap };
TextId FetchStepText(FetchStep step);

struct FetchProgress {
  FetchStep step = FetchStep::Manifest;
  std::string file;         // what is being downloaded ("xray", "geosite.dat")
  uint64_t received = 0;    // bytes so far
  uint64_t total = 0;       // announced length; 0 when not known
  double bytes_per_second = 0;
};

enum class FetchOutcome {
  Installed,         // a new core is in core/, the previous one in core.prev/
  AlreadyCurrent,    // update: the installed core is as new as the manifest's, or newer
  AlreadyInstalled,  // get: a core is already in core/
  RolledBack,        // core.prev/ and core/ changed places
  NoPrevious,        // roll back: there is no core.prev/ with a core in it
  DataFilesUpdated,  // at least one data file replaced (the others current or refused: see data_errors)
  DataFilesCurrent,  // every data file already has the manifest's checksum
  Failed,            // step names where; error says what
  Cancelled,         // the stop token fired: nothing was changed
};

struct FetchResult {
  FetchOutcome outcome = FetchOutcome::Failed;
  FetchStep step = FetchStep::Manifest;  // the failed step
  Message error;
  std::string version;           // the core now in core/ (installed, current or restored)
  std::string offered_version;   // what the manifest names
  std::filesystem::path core;    // data_dir/core/xray[.exe]
  // Linux: the replaced core file carried the TUN capability and the new one does not yet.
  bool tun_rights_lost = false;
  std::vector<std::string> data_updated;          // data files replaced
  std::map<std::string, Message> data_errors;     // data files refused, and why
  bool ok() const { return outcome != FetchOutcome::Failed && outcome != FetchOutcome::Cancelled; }
};

// The sentence that reports a result.
Message FetchResultText(const FetchResult& result);

enum class CoreFetchMode {
  Get,     // install only when data_dir/core holds no core
  Update,  // install when the manifest's version is newer than the installed one (or none is installed)
};

struct CoreFetchOptions {
  std::filesystem::path data_dir;
  std::string manifest_url;
  std::string proxy;  // "host:port" of the tunnel's HTTP inbound when it is up; empty: direct
  // The document the new core must accept before it replaces the old one: the connection
  // document when there is one (a missing file: a minimal document).
  std::filesystem::path config_document;
  uint32_t wait_ms = kCoreDownloadWaitMs;
  uint32_t total_ms = kCoreDownloadTotalMs;
  size_t max_download_bytes = kMaxCoreDownloadBytes;
  ZipLimits limits;
  std::string system;  // empty: this system's ReleaseSystemName()
  std::function<void(const FetchProgress&)> progress;  // on the worker thread
  std::stop_token stop;
};

FetchResult InstallCore(const CoreFetchOptions& options, CoreFetchMode mode);

// core.prev/ and core/ change places (so a second roll back undoes the first).
FetchResult RollBackCore(const std::filesystem::path& data_dir);

// Fetches the manifest's data files into data_dir/core: each one whose checksum differs from the
// file there (every one with only_missing false, only the missing ones with it true) is downloaded,
// checked by its SHA-256 and by the core's configuration test of a document that names the
// categories of our routing presets, and only then put in place; a refused file keeps the old one.
FetchResult UpdateDataFiles(const CoreFetchOptions& options, bool only_missing);

// Whether the data files are due: never fetched, or fetched more than kDataFilesRefreshDays ago.
bool DataFilesDue(const std::filesystem::path& data_dir);

// The document the data files are tested with: a rule for every geoip: and geosite: category
// our routing presets and the ad rule name.
std::string DataFilesCheckDocument();

// Whether data_dir/core holds a core this client installed (its kFetchedMarkerName).
bool CoreWasFetched(const std::filesystem::path& data_dir);

// data_dir/core/xray[.exe].
std::filesystem::path InstalledCorePath(const std::filesystem::path& data_dir);

}  // namespace velmora
