// RunUpdateCheck and its trace file.
#include "net/update_check.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"

#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/append_file.h"

namespace velmora {
namespace {

// Appends lines to the trace file, each written through at once; silent when it did not open.
class Trace {
 public:
  explicit Trace(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    file_.Open(path, kUpdateTraceMaxBytes);
  }
  void Line(const std::string& text) { file_.Write(text + "\n"); }

 private:
  platform::AppendFile file_;
};

// The body as the trace keeps it: whole when short, else its start and its size.
std::string TracedBody(const std::string& body) {
  if (body.size() <= kUpdateTraceBodyBytes) return body;
  size_t cut = kUpdateTraceBodyBytes;  // back to the start of a UTF-8 sequence
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return body.substr(0, cut) + " [... " + std::to_string(body.size()) + " bytes]";
}

// A value quoted in a trace line: one line, at most kUpdateTraceValueBytes of it, then its size.
// A manifest could otherwise forge trace lines or grow the file by its whole size.
std::string TracedValue(const std::string& value) {
  std::string line;
  for (char c : value) line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  if (line.size() <= kUpdateTraceValueBytes) return line;
  size_t cut = kUpdateTraceValueBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut) + " [... " + std::to_string(value.size()) + " bytes]";
}

// A version read as CompareVersions describes it.
struct Version {
  std::vector<uint32_t> numbers;
  std::vector<std::string> pre_release;  // empty for a release
};

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<Version> ReadVersion(std::string_view text) {
  std::string trimmed = Trim(text);
  if (trimmed.size() > kMaxVersionBytes) return std::nullopt;
  std::string_view rest = trimmed;
  const size_t plus = rest.find('+');
  if (plus != std::string_view::npos) rest = rest.substr(0, plus);  // build data ranks nothing
  const size_t dash = rest.find('-');
  std::string_view numbers = rest.substr(0, dash);
  Version version;
  for (const std::string& part : Split(numbers, '.')) {
    if (!AllDigits(part) || part.size() > 9) return std::nullopt;
    version.numbers.push_back(static_cast<uint32_t>(std::stoul(part)));
  }
  if (dash != std::string_view::npos) {
    for (const std::string& part : Split(rest.substr(dash + 1), '.')) {
      if (part.empty()) return std::nullopt;
      for (char c : part) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return std::nullopt;
      }
      version.pre_release.push_back(part);
    }
  }
  return version;
}

// -1, 0 or 1 for two pre-release identifiers: numbers by value and below words, words by bytes.
int CompareIdentifiers(const std::string& a, const std::string& b) {
  const bool a_number = AllDigits(a), b_number = AllDigits(b);
  if (a_number && b_number) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros matter here
  } else if (a_number != b_number) {
    return a_number ? -1 : 1;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

// A manifest member as text: missing, or not a JSON string, reads as empty.
std::string Member(const nlohmann::json& manifest, const char* key) {
  auto it = manifest.find(key);
  return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

VersionOrder CompareVersions(std::string_view latest, std::string_view current) {
  const std::optional<Version> a = ReadVersion(latest), b = ReadVersion(current);
  if (!a || !b) return VersionOrder::kNotAVersion;
  const size_t count = std::max(a->numbers.size(), b->numbers.size());
  for (size_t i = 0; i < count; ++i) {
    const uint32_t x = i < a->numbers.size() ? a->numbers[i] : 0;
    const uint32_t y = i < b->numbers.size() ? b->numbers[i] : 0;
    if (x != y) return x < y ? VersionOrder::kOlder : VersionOrder::kNewer;
  }
  // The same release: a pre-release is older than the release itself.
  if (a->pre_release.empty() || b->pre_release.empty()) {
    if (a->pre_release.empty() == b->pre_release.empty()) return VersionOrder::kSame;
    return a->pre_release.empty() ? VersionOrder::kNewer : VersionOrder::kOlder;
  }
  const size_t tags = std::min(a->pre_release.size(), b->pre_release.size());
  for (size_t i = 0; i < tags; ++i) {
    const int order = CompareIdentifiers(a->pre_release[i], b->pre_release[i]);
    if (order != 0) return order < 0 ? VersionOrder::kOlder : VersionOrder::kNewer;
  }
  if (a->pre_release.size() == b->pre_release.size()) return VersionOrder::kSame;
  return a->pre_release.size() < b->pre_release.size() ? VersionOrder::kOlder : VersionOrder::kNewer;
}

ManifestFields ReadManifest(std::string_view body) {
  ManifestFields fields;
  nlohmann::json manifest = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!manifest.is_object()) return fields;
  fields.is_object = true;
  fields.latest_version = Member(manifest, "latest_version");
  fields.download_url = Member(manifest, "download_url");
  fields.changelog = Member(manifest, "changelog");
  return fields;
}

std::filesystem::path UpdateTracePath(const std::filesystem::path& data_dir) { return data_dir / kUpdateTraceFile; }

std::optional<UpdateInfo> RunUpdateCheck(const std::string& manifest_url, const std::filesystem::path& trace_file,
                                         uint32_t timeout_ms, std::stop_token stop) {
  Trace trace(trace_file);
  trace.Line("--- CHECK START ---");
  HttpRequest request;
  request.url = manifest_url;
  request.headers = {{"User-Agent", kUpdateUserAgent}};
  request.stop = std::move(stop);
  request.timeout_ms = timeout_ms;
  trace.Line("Requesting: " + manifest_url);
  HttpResponse response = HttpGet(request);
  if (!response.ok || response.status != 200) {
    trace.Line("HTTP ERROR: " + std::to_string(response.status) + " | " + TracedValue(response.error.En()));
    return std::nullopt;
  }
  trace.Line("HTTP OK. Body: " + TracedBody(response.body));
  ManifestFields manifest = ReadManifest(response.body);
  if (!manifest.is_object) {
    trace.Line("JSON PARSE ERROR");
    return std::nullopt;
  }
  const std::string& latest = manifest.latest_version;
  const std::string current = kCurrentVersion;
  trace.Line("Latest: " + TracedValue(latest) + " | Current: " + current);
  const VersionOrder order = Trim(latest).empty() ? VersionOrder::kSame : CompareVersions(latest, current);
  if (order == VersionOrder::kSame) {
    trace.Line("Versions are equal or empty. No update.");
    return std::nullopt;
  }
  if (order == VersionOrder::kNotAVersion) {
    trace.Line("Latest is not a version number. No update.");
    return std::nullopt;
  }
  if (order == VersionOrder::kOlder) {
    trace.Line("Latest is NOT greater than current.");
    return std::nullopt;
  }
  UpdateInfo info{Trim(latest), manifest.download_url, TruncateUtf8(manifest.changelog, kMaxChangelogBytes)};
  // The dialog opens the link with the system's default handler: only web links may pass.
  if (!info.download_url.empty() && !IsHttpUrl(info.download_url)) {
    trace.Line("Download URL dropped (not an http:// or https:// link): " + TracedValue(info.download_url));
    info.download_url.clear();
  }
  trace.Line("UPDATE FOUND! Showing modal.");
  return info;
}

void PostUpdateCheck(const UiQueuePtr& queue, std::function<void(const UpdateInfo&)> apply,
                     const std::string& manifest_url, const std::filesystem::path& trace_file,
                     std::stop_token stop) {
  std::optional<UpdateInfo> found = RunUpdateCheck(manifest_url, trace_file, kUpdateTimeoutMs, std::move(stop));
  if (found && queue) {
    queue->Post([apply = std::move(apply), info = *found] { apply(info); });
  }
}

void UpdateCheckWorker(const UiQueuePtr& queue, std::function<void(const UpdateInfo&)> apply,
                       const std::filesystem::path& data_dir, std::stop_token stop) {
  PostUpdateCheck(queue, std::move(apply), CurrentEndpoints().manifest_url, UpdateTracePath(data_dir), std::move(stop));
}

}  // namespace velmora
