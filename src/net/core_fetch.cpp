// The core's install pipeline and its data files: manifest, verified download, checked unpack,
// the new core's configuration test, and the folder swap that keeps the previous core.
#include "net/core_fetch.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "base/system_texts.h"
#include "base/path_text.h"
#include "base/text.h"
#include "core/core_data_files.h"
#include "core/core_location.h"
#include "core/core_process.h"
#include "keys/config_builder.h"
#include "keys/core_diagnostics.h"
#include "keys/core_version.h"
#include "keys/routing_rules.h"
#include "net/http_client.h"
#include "net/update_check.h"
#include "platform/file_io.h"
#include "platform/local_ports.h"
#include "platform/paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Only lower-case digits pass, so ReadReleaseFile lower-cases the manifest's text before it asks.
// CheckSum later compares the two checksums as plain strings, and a difference in case would count
// as a mismatch.
bool IsSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An entry that is not of the expected form gives nullopt, not an error, and ReadCoreManifest then
// leaves that member out. The is_string checks have to come before get<std::string>, which throws
// on any other JSON type.
std::optional<ReleaseFile> ReadReleaseFile(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto url = entry.find("url");
  auto sha = entry.find("sha256");
  if (url == entry.end() || sha == entry.end() || !url->is_string() || !sha->is_string()) return std::nullopt;
  ReleaseFile file{Trim(url->get<std::string>()), ToLower(Trim(sha->get<std::string>()))};
  // All zeros is what Sha256Hex gives when hashing is unavailable: never a checksum to match.
  if (!IsSecureOrLoopbackUrl(file.url) || !IsSha256Hex(file.sha256) || file.sha256 == std::string(64, '0')) {
    return std::nullopt;
  }
  return file;
}

// The error_code overload keeps this from throwing: a path that cannot be examined counts as no
// directory. IsFile works the same way.
bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A folder that is not there is no error, so callers use this without looking first. Other errors
// are dropped too, and callers get no sign of them.
void RemoveAll(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// The version `core version` prints, as text; empty when it names none.
std::string VersionOf(const fs::path& core) {
  std::string output;
  // Checked first so that nothing is run for a path without a core. InstallCore and RollBackCore
  // take the empty text to mean "version unknown".
  if (!IsFile(core)) return "";
  ReadCoreVersionOutput(core, output);
  const std::optional<uint32_t> code = ParseCoreVersionOutput(output);
  // A code of 0 is treated like output that could not be read, so callers have one form of
  // "unknown" to test for.
  return code && *code != 0 ? CoreVersionText(*code) : "";
}

// Builds a fresh result, so the core path, the versions and the data file lists stay empty. A
// caller that wants them in a failed result has to fill them in, as UpdateDataFiles does.
FetchResult Failure(FetchStep step, Message error) {
  FetchResult result;
  result.outcome = FetchOutcome::Failed;
  result.step = step;
  result.error = std::move(error);
  return result;
}

FetchResult Cancelled(FetchStep step) {
  FetchResult result;
  result.outcome = FetchOutcome::Cancelled;
  result.step = step;
  result.error = Message(TextId::FetchCancelled);
  return result;
}

// Callers look at failure first: body is filled only when failure is empty.
struct Fetched {
  std::optional<FetchResult> failure;  // set when the step failed or was cancelled
  std::string body;
};

// One GET for the pipeline: https only (loopback http for tests), bounded, cancellable, with
// progress reports at most every 100 ms and once at the end.
Fetched Download(const CoreFetchOptions& options, const std::string& url, const std::string& label, FetchStep step,
                 size_t max_bytes) {
  Fetched fetched;
  HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", kUpdateUserAgent}};
  request.proxy = options.proxy;
  request.timeout_ms = options.wait_ms;
  // Two limits work together: wait_ms bounds each single wait and this deadline bounds the whole
  // transfer. With the defaults, a server that sends a little every 20 seconds stays within the
  // 30-second wait but is still ended after 15 minutes.
  request.download_deadline = Clock::now() + std::chrono::milliseconds(options.total_ms);
  request.https_only = true;
  request.max_body_bytes = max_bytes;
  request.stop = options.stop;
  const Clock::time_point start = Clock::now();
  // Starts at the clock's epoch, not at `start`, so the first piece of the body is normally
  // reported at once and the 100 ms spacing applies from then on.
  Clock::time_point last_report;
  if (options.progress) {
    // Captures the locals and parameters by reference, so request must not outlive this call.
    request.on_body = [&](size_t received, size_t total) {
      const Clock::time_point now = Clock::now();
      if (now - last_report < std::chrono::milliseconds(100)) return;
      last_report = now;
      const double seconds = std::chrono::duration<double>(now - start).count();
      options.progress(FetchProgress{step, label, received, total, seconds > 0 ? received / seconds : 0});
    };
  }
  HttpResponse response = HttpGet(request);
  // Asked before the response is looked at, so a request broken off by the stop token is reported
  // as cancelled and not as a network error. A body that arrived whole is dropped as well if the
  // stop came in the meantime.
  if (options.stop.stop_requested()) {
    fetched.failure = Cancelled(step);
    return fetched;
  }
  if (!response.ok) {
    fetched.failure = Failure(step, response.error);
  } else if (response.body_cut) {
    // The shift turns bytes into whole MiB for the message: the default limit of 134217728 bytes
    // is shown as 128. A cut body is reported as too large whatever its status was.
    fetched.failure = Failure(step, Message(TextId::DownloadTooLarge, std::to_string(max_bytes >> 20)));
  } else if (response.status != 200) {
    fetched.failure = Failure(step, Message(TextId::ManifestHttpStatus, response.status));
  } else {
    fetched.body = std::move(response.body);
    if (options.progress) {
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // The closing report bypasses the 100 ms spacing and gives the received size as the total,
      // so a progress display ends at full even when the server announced no length.
      options.progress(FetchProgress{step, label, fetched.body.size(), fetched.body.size(),
                                     seconds > 0 ? fetched.body.size() / seconds : 0});
    }
  }
  return fetched;
}

// As with Fetched, manifest means something only while failure is empty. A manifest that was read
// may still lack a core or data files, and the callers check for that.
struct ManifestRead {
  std::optional<FetchResult> failure;
  CoreManifest manifest;
};

ManifestRead FetchManifest(const CoreFetchOptions& options) {
  ManifestRead read;
  Fetched fetched = Download(options, options.manifest_url, "manifest", FetchStep::Manifest, kMaxHttpBodyBytes);
  if (fetched.failure) {
    read.failure = fetched.failure;
    return read;
  }
  // accept tests the text without throwing, so the parse after it cannot throw. ReadCoreManifest
  // would turn bad JSON into an empty manifest. Checking here lets the user hear "not JSON" and
  // not "no core for this system".
  if (!nlohmann::json::accept(fetched.body) || !nlohmann::json::parse(fetched.body).is_object()) {
    read.failure = Failure(FetchStep::Manifest, Message(TextId::ManifestNotJson));
    return read;
  }
  read.manifest = ReadCoreManifest(fetched.body, options.system.empty() ? platform::ReleaseSystemName() : options.system);
  return read;
}

// The SHA-256 step: nullopt when body is what the manifest names.
std::optional<FetchResult> CheckSum(const std::string& body, const ReleaseFile& file) {
  const std::string actual = Sha256Hex(body);
  if (actual == file.sha256) return std::nullopt;
  return Failure(FetchStep::Checksum, Message(TextId::ChecksumMismatch, actual, file.sha256));
}

// Byte limits are shown in MiB, the entry limit as a plain count. Cancelled has the same text as a
// cancelled download.
Message UnzipErrorText(const UnzipResult& unzipped, const ZipLimits& limits) {
  switch (unzipped.error) {
    case UnzipError::None: return {};
    case UnzipError::NotAZip: return Message(TextId::UnzipNotAZip);
    case UnzipError::UnsafeName: return Message(TextId::UnzipUnsafeName, unzipped.entry);
    case UnzipError::Link: return Message(TextId::UnzipLink, unzipped.entry);
    case UnzipError::EntryTooLarge:
      return Message(TextId::UnzipEntryTooLarge, unzipped.entry, std::to_string(limits.max_entry_bytes >> 20));
    case UnzipError::TotalTooLarge: return Message(TextId::UnzipTotalTooLarge, std::to_string(limits.max_total_bytes >> 20));
    case UnzipError::TooManyEntries: return Message(TextId::UnzipTooManyEntries, limits.max_entries);
    case UnzipError::Damaged: return Message(TextId::UnzipDamaged, unzipped.entry);
    case UnzipError::WriteFailed: return Message(TextId::UnzipWriteFailed, unzipped.entry);
    case UnzipError::Cancelled: return Message(TextId::FetchCancelled);
  }
  return {};
}

// A document any core accepts: used when there is no connection document yet.
std::string MinimalDocument() {
  return R"({"log":{"loglevel":"none"},"outbounds":[{"protocol":"freedom","tag":"direct"}]})";
}

// The configuration test of `document` (a file) by `core`; nullopt when it passed. A missing
// document file is replaced by a minimal one written into scratch.
std::optional<Message> TestWith(const fs::path& core, const fs::path& document, const fs::path& scratch,
                                const std::string& fallback) {
  // `tested` also records who owns the file: it equals scratch only when the fallback was written
  // there, and only then is the file removed after the test. A caller's existing document is left
  // alone.
  fs::path tested = document;
  if (document.empty() || !IsFile(document)) {
    tested = scratch;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the core opens it.
    std::ofstream(scratch, std::ios::binary | std::ios::trunc) << fallback;
  }
  std::string output;
  CoreTestOutcome outcome = CoreTestOutcome::NotStarted;
  Message not_started;
  const bool passed = Test(core, tested, output, &outcome, &not_started);
  if (tested == scratch) {
    std::error_code ec;
    fs::remove(scratch, ec);
  }
  if (passed) return std::nullopt;
  return ExplainTestFailure(output, outcome, not_started);
}

// Writes error only on failure, so one Message can serve several renames. A folder cannot be
// renamed onto one that has files in it, which is why the callers clear the target name first.
bool Rename(const fs::path& from, const fs::path& to, Message& error) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  error = Message(TextId::RenameFailed, PathToUtf8(from), ec.message());
  return false;
}

// A file already in to_dir wins, so an archive that brings its own data files keeps them. A file
// that cannot be copied is passed over, and the configuration test that follows shows whether the
// core can do without it.
void CopyDataFilesInto(const fs::path& from_core, const fs::path& to_dir) {
  for (const CoreDataFile& file : FindCoreDataFiles(from_core)) {
    const fs::path target = to_dir / file.name;
    if (!file.present || IsFile(target)) continue;
    std::error_code ec;
    fs::copy_file(file.path, target, ec);
  }
}

}  // namespace

CoreManifest ReadCoreManifest(std::string_view body, std::string_view system) {
  CoreManifest manifest;
  // With exceptions turned off, bad JSON becomes a discarded value. That is not an object, so the
  // result is an empty manifest.
  nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!doc.is_object()) return manifest;
  auto core = doc.find("core");
  if (core != doc.end() && core->is_object()) {
    auto version = core->find("version");
    auto files = core->find("files");
    if (version != core->end() && version->is_string() && files != core->end() && files->is_object()) {
      auto mine = files->find(std::string(system));
      std::optional<ReleaseFile> file = mine != files->end() ? ReadReleaseFile(*mine) : std::nullopt;
      const std::string text = Trim(version->get<std::string>());
      // The comparison with "0" only asks whether the text is a version at all. InstallCore orders
      // this text against the installed version, so an unreadable one makes the whole core member
      // absent.
      if (file && CompareVersions(text, "0") != VersionOrder::kNotAVersion) manifest.core = CoreRelease{text, *file};
    }
  }
  auto data = doc.find("data_files");
  if (data != doc.end() && data->is_object()) {
    // These names become file names in the core folder. They come from this list and not from the
    // manifest, so other members of data_files are ignored.
    for (const char* name : {"geoip.dat", "geosite.dat"}) {
      auto entry = data->find(name);
      if (entry == data->end()) continue;
      if (std::optional<ReleaseFile> file = ReadReleaseFile(*entry)) manifest.data_files[name] = *file;
    }
  }
  return manifest;
}

TextId FetchStepText(FetchStep step) {
  switch (step) {
    case FetchStep::Manifest: return TextId::CoreStepManifest;
    case FetchStep::Download: return TextId::CoreStepDownload;
    case FetchStep::Checksum: return TextId::CoreStepChecksum;
    case FetchStep::Unpack: return TextId::CoreStepUnpack;
    case FetchStep::ConfigTest: return TextId::CoreStepConfigTest;
    case FetchStep::Swap: return TextId::CoreStepSwap;
  }
  return TextId::CoreStepManifest;
}

Message FetchResultText(const FetchResult& r) {
  const std::string core = PathToUtf8(r.core.parent_path());
  switch (r.outcome) {
    case FetchOutcome::Installed: return Message(TextId::CoreInstalled, r.version.empty() ? "?" : r.version, core);
    case FetchOutcome::AlreadyCurrent: return Message(TextId::CoreAlreadyCurrent, r.version, r.offered_version);
    case FetchOutcome::AlreadyInstalled: return Message(TextId::CoreAlreadyThere, core);
    case FetchOutcome::RolledBack: return Message(TextId::CoreRolledBack, r.version.empty() ? "?" : r.version, core);
    case FetchOutcome::NoPrevious: return Message(TextId::NoPreviousCore);
    case FetchOutcome::DataFilesUpdated: {
      std::string names;
      for (const std::string& name : r.data_updated) names += (names.empty() ? "" : ", ") + name;
      return Message(TextId::DataFilesUpdated, names);
    }
    case FetchOutcome::DataFilesCurrent: return Message(TextId::DataFilesCurrent);
    case FetchOutcome::Cancelled: return r.error;
    case FetchOutcome::Failed: break;
  }
  return Message(TextId::CoreStepFailed, Message(FetchStepText(r.step)), r.error);
}

// The marker lies inside the core folder and so moves with it through the renames: after a roll
// back the answer is about the restored core, not the one it replaced.
bool CoreWasFetched(const fs::path& data_dir) {
  return IsFile(data_dir / kCoreFolderName / kFetchedMarkerName) && IsFile(InstalledCorePath(data_dir));
}

fs::path InstalledCorePath(const fs::path& data_dir) { return data_dir / kCoreFolderName / CoreFileName(); }

// Up to the checksum nothing in the data directory is touched. After that the work happens in
// core.new, and the working folder is moved only at the very end, by two renames. A return at any
// earlier point therefore leaves core as it was.
FetchResult InstallCore(const CoreFetchOptions& options, CoreFetchMode mode) {
  const fs::path current_dir = options.data_dir / kCoreFolderName;
  const fs::path new_dir = options.data_dir / kNewCoreFolderName;
  const fs::path previous_dir = options.data_dir / kPreviousCoreFolderName;
  const fs::path current_core = current_dir / CoreFileName();
  const fs::path new_core = new_dir / CoreFileName();
  const bool have_core = IsFile(current_core);

  ManifestRead read = FetchManifest(options);
  if (read.failure) return *read.failure;
  const std::string system = options.system.empty() ? platform::ReleaseSystemName() : options.system;
  if (!read.manifest.core) return Failure(FetchStep::Manifest, Message(TextId::ManifestNoCore, system));
  const CoreRelease& release = *read.manifest.core;

  FetchResult done;
  done.core = current_core;
  done.offered_version = release.version;
  // Decided after the manifest is read, so that the result can also carry the offered version.
  if (have_core && mode == CoreFetchMode::Get) {
    done.outcome = FetchOutcome::AlreadyInstalled;
    done.version = VersionOf(current_core);
    return done;
  }
  if (have_core) {
    // Never an older core over a newer one: a core that names no version is replaced.
    done.version = VersionOf(current_core);
    // The order is that of the offered version relative to the installed one. With 26.1.13
    // installed, an offered 26.1.13 or 26.1.12 ends here, while 26.2.0 goes on to the download. An
    // installed version that cannot be compared goes on as well.
    const VersionOrder order = done.version.empty() ? VersionOrder::kNewer : CompareVersions(release.version, done.version);
    if (order == VersionOrder::kSame || order == VersionOrder::kOlder) {
      done.outcome = FetchOutcome::AlreadyCurrent;
      return done;
    }
  }

  Fetched archive = Download(options, release.file.url, CoreFileName(), FetchStep::Download, options.max_download_bytes);
  if (archive.failure) return *archive.failure;
  // The archive is still only in memory here, so one with the wrong checksum is never unpacked.
  if (std::optional<FetchResult> bad = CheckSum(archive.body, release.file)) return *bad;

  // From here on core.new is ours: every way out but success removes it.
  RemoveAll(new_dir);
  // The destructor does the removal, so each return below is covered without code of its own. keep
  // is set once core.new has become core.
  struct Cleanup {
    fs::path dir;
    bool keep = false;
    ~Cleanup() {
      if (!keep) RemoveAll(dir);
    }
  } cleanup{new_dir};
  const UnzipResult unzipped = UnpackZip(archive.body, new_dir, options.limits, options.stop);
  archive.body.clear();
  // Cancellation is asked before ok(), since a cancelled unpack also counts as an error and would
  // otherwise be reported as a failed step.
  if (unzipped.error == UnzipError::Cancelled || options.stop.stop_requested()) return Cancelled(FetchStep::Unpack);
  if (!unzipped.ok()) return Failure(FetchStep::Unpack, UnzipErrorText(unzipped, options.limits));
  // The core has to lie at the top of the unpacked folder: the swap renames the whole folder, and
  // InstalledCorePath looks for the file directly in it.
  if (!IsFile(new_core)) return Failure(FetchStep::Unpack, Message(TextId::ArchiveNoCore, CoreFileName()));
  std::error_code ec;
  using fs::perms;
  // Mode 0755: the owner may do everything, others may read and run. The configuration test below
  // has to start this file.
  fs::permissions(new_core, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec, ec);
  // An archive without data files takes the ones the working core has.
  if (have_core) CopyDataFilesInto(current_core, new_dir);

  if (options.stop.stop_requested()) return Cancelled(FetchStep::ConfigTest);
  if (std::optional<Message> refused =
          TestWith(new_core, options.config_document, new_dir / "install_check.json", MinimalDocument())) {
    return Failure(FetchStep::ConfigTest, Message(TextId::NewCoreRefused, *refused));
  }
  // The last point where a stop is obeyed. The swap below runs to its end, so a cancel cannot
  // leave the folders half exchanged.
  if (options.stop.stop_requested()) return Cancelled(FetchStep::ConfigTest);

  // Written while the folder is still core.new, so the marker arrives in core together with the
  // core it describes.
  platform::WriteFileDurably(new_dir / kFetchedMarkerName,
                             nlohmann::json{{"version", release.version}, {"url", release.file.url}}.dump());
  // Has to be read before the renames, while current_core still names the old file. Linux keeps
  // capabilities with the file itself, so a newly unpacked core starts without them.
  const bool had_tun_rights = have_core && platform::CoreCarriesTunCapability(current_core);
  Message error;
  // Asks for the folder, not the core in it: a core folder without a core also has to make room
  // for the rename. On a first install there is no such folder, and core.prev is not cleared.
  if (IsDirectory(current_dir)) {
    RemoveAll(previous_dir);
    if (!Rename(current_dir, previous_dir, error)) return Failure(FetchStep::Swap, error);
  }
  if (!Rename(new_dir, current_dir, error)) {
    // Putting the old folder back gets a Message of its own, so that error still holds the reason
    // the new one could not be moved in.
    Message ignored;
    if (IsDirectory(previous_dir)) Rename(previous_dir, current_dir, ignored);  // the old core back in its place
    return Failure(FetchStep::Swap, error);
  }
  cleanup.keep = true;
  done.outcome = FetchOutcome::Installed;
  // Asks the core in its final place. If it names no version, the manifest's text stands in.
  done.version = VersionOf(current_core);
  if (done.version.empty()) done.version = release.version;
  done.tun_rights_lost = had_tun_rights && !platform::CoreCarriesTunCapability(current_core);
  return done;
}

// The folders change places by three renames through a spare name: core becomes core.prev.swap,
// core.prev becomes core, and the spare becomes core.prev. If the second rename fails, the first
// is undone.
FetchResult RollBackCore(const fs::path& data_dir) {
  const fs::path current_dir = data_dir / kCoreFolderName;
  const fs::path previous_dir = data_dir / kPreviousCoreFolderName;
  const fs::path swap_dir = data_dir / (std::string(kPreviousCoreFolderName) + ".swap");
  FetchResult result;
  result.core = current_dir / CoreFileName();
  // The core file is looked for, not just the folder: restoring a folder without one would leave
  // the client with nothing to run.
  if (!IsFile(previous_dir / CoreFileName())) {
    result.outcome = FetchOutcome::NoPrevious;
    return result;
  }
  const bool had_tun_rights = platform::CoreCarriesTunCapability(result.core);
  RemoveAll(swap_dir);
  Message error;
  // Remembered because the first rename makes the folder vanish, and both the undo and the last
  // step need to know whether it was there. Without it, core.prev simply becomes core and no
  // previous core remains.
  const bool had_current = IsDirectory(current_dir);
  if (had_current && !Rename(current_dir, swap_dir, error)) return Failure(FetchStep::Swap, error);
  if (!Rename(previous_dir, current_dir, error)) {
    Message ignored;
    if (had_current) Rename(swap_dir, current_dir, ignored);
    return Failure(FetchStep::Swap, error);
  }
  if (had_current) Rename(swap_dir, previous_dir, error);
  result.outcome = FetchOutcome::RolledBack;
  result.version = VersionOf(result.core);
  result.tun_rights_lost = had_tun_rights && !platform::CoreCarriesTunCapability(result.core);
  return result;
}

// Gathers the categories from the real routing rules of both presets with the ad rule on, so a
// category added there is tested without a change here. Values without the two prefixes need no
// data file and are left out. The sets drop duplicates, as the presets may name the same category.
std::string DataFilesCheckDocument() {
  std::set<std::string> sites;
  std::set<std::string> addresses;
  for (const char* route : {"only_blocked", "mixed"}) {
    Settings settings;
    settings.route = route;
    settings.adblock = true;
    for (const RoutingRule& rule : RoutingRules(settings, false)) {
      for (const std::string& value : rule.values) {
        if (StartsWith(value, "geosite:")) sites.insert(value);
        if (StartsWith(value, "geoip:")) addresses.insert(value);
      }
    }
  }
  // The JSON library reads a list of pairs that start with a string as an object and other lists
  // as arrays. The extra braces around the outbound and the rules are what make them arrays of
  // objects.
  nlohmann::json doc = {
      {"log", {{"loglevel", "none"}}},
      {"outbounds", {{{"protocol", "freedom"}, {"tag", "direct"}}}},
      {"routing",
       {{"rules",
         {{{"type", "field"}, {"domain", std::vector<std::string>(sites.begin(), sites.end())}, {"outboundTag", "direct"}},
          {{"type", "field"}, {"ip", std::vector<std::string>(addresses.begin(), addresses.end())}, {"outboundTag", "direct"}}}}}}};
  return doc.dump();
}

bool DataFilesDue(const fs::path& data_dir) {
  std::error_code ec;
  const auto stamp = fs::last_write_time(data_dir / kDataFilesStampName, ec);
  // A stamp that cannot be read counts as never fetched.
  if (ec) return true;
  // File times are counted on the file clock, so "now" has to come from it too. The limit is 24 *
  // 7 = 168 hours.
  return fs::file_time_type::clock::now() - stamp > std::chrono::hours(24 * kDataFilesRefreshDays);
}

// The two files are handled independently: a problem with one goes into data_errors and the loop
// goes on to the other. A missing core, a failed manifest or a cancel ends the call at once.
FetchResult UpdateDataFiles(const CoreFetchOptions& options, bool only_missing) {
  const fs::path core_dir = options.data_dir / kCoreFolderName;
  const fs::path core = core_dir / CoreFileName();
  FetchResult result;
  result.core = core;
  if (!IsFile(core)) return Failure(FetchStep::Manifest, Message(TextId::NoCoreInDataDir, PathToUtf8(core_dir)));
  ManifestRead read = FetchManifest(options);
  if (read.failure) return *read.failure;

  const fs::path check_dir = options.data_dir / kDataCheckFolderName;
  bool any_tried = false;
  for (const char* name : {"geoip.dat", "geosite.dat"}) {
    auto entry = read.manifest.data_files.find(name);
    if (entry == read.manifest.data_files.end()) {
      result.data_errors[name] = Message(TextId::ManifestNoDataFile, name);
      continue;
    }
    const fs::path target = core_dir / name;
    std::string old_bytes;
    // Present means that the file could be read in full. One that could not is fetched again, even
    // with only_missing.
    const bool present = platform::ReadRegularFile(target, kMaxCoreDownloadBytes, old_bytes) == platform::ReadStatus::Ok;
    // With only_missing a file that is there stays whatever its checksum. Otherwise it is skipped
    // only when its bytes already match the manifest.
    if (present && (only_missing || Sha256Hex(old_bytes) == entry->second.sha256)) continue;
    any_tried = true;
    Fetched fetched = Download(options, entry->second.url, name, FetchStep::Download, options.max_download_bytes);
    if (fetched.failure && fetched.failure->outcome == FetchOutcome::Cancelled) return *fetched.failure;
    if (fetched.failure) {
      result.data_errors[name] = fetched.failure->error;
      continue;
    }
    if (std::optional<FetchResult> bad = CheckSum(fetched.body, entry->second)) {
      result.data_errors[name] = bad->error;
      continue;
    }
    // The new file beside a copy of the core and the other current file, tested there: the core
    // reads its data files from its own folder.
    RemoveAll(check_dir);
    std::error_code ec;
    fs::create_directories(check_dir, ec);
    const fs::path check_core = check_dir / CoreFileName();
    // This call sets ec anew, so the test below tells whether the core was copied. A folder that
    // could not be created shows up here too, as the copy then has nowhere to go.
    fs::copy_file(core, check_core, ec);
    // Brings copies of the current data files, and the write below replaces the copy of the one
    // under test. The folder is built anew each round, so geosite.dat is tested beside the
    // geoip.dat in use by then.
    CopyDataFilesInto(core, check_dir);
    platform::FileError write_error;
    if (ec || !platform::WriteFileDurably(check_dir / name, fetched.body, &write_error)) {
      RemoveAll(check_dir);
      result.data_errors[name] = Message(TextId::UnzipWriteFailed, PathToUtf8(check_dir / name));
      continue;
    }
    // The same path is given as document and as scratch. The folder was just built anew and has no
    // such file, so TestWith writes the check document there and removes it afterwards.
    std::optional<Message> refused =
        TestWith(check_core, check_dir / "data_check.json", check_dir / "data_check.json", DataFilesCheckDocument());
    if (refused) {
      RemoveAll(check_dir);
      result.data_errors[name] = Message(TextId::NewDataFileRefused, *refused);
      continue;
    }
    // The tested file itself is moved, not written a second time, so what the core accepted is
    // what ends up in its folder.
    if (!platform::MoveFileReplacing(check_dir / name, target, &write_error)) {
      result.data_errors[name] = Message(TextId::RenameFailed, PathToUtf8(check_dir / name), FileErrorMessage(write_error));
    } else {
      result.data_updated.push_back(name);
    }
    RemoveAll(check_dir);
    if (options.stop.stop_requested()) return Cancelled(FetchStep::Swap);
  }
  // The week starts again once every file the manifest names is current.
  if (result.data_errors.empty()) platform::WriteFileDurably(options.data_dir / kDataFilesStampName, "");
  // One replaced file is enough for this outcome: if geoip.dat is updated and geosite.dat refused,
  // the result is DataFilesUpdated with the refusal in data_errors.
  if (!result.data_updated.empty()) {
    result.outcome = FetchOutcome::DataFilesUpdated;
  } else if (!result.data_errors.empty()) {
    // The map is sorted by name, so with two errors the message is about geoip.dat. Both are still
    // handed on in data_errors.
    const auto& first = *result.data_errors.begin();
    FetchResult failed = Failure(FetchStep::ConfigTest, Message(TextId::DataFileRejected, first.first, first.second));
    failed.data_errors = result.data_errors;
    failed.core = core;
    return failed;
  } else {
    result.outcome = any_tried ? FetchOutcome::DataFilesUpdated : FetchOutcome::DataFilesCurrent;
  }
  return result;
}

}  // namespace velmora
