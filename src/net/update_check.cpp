// RunUpdateCheck and its trace file.
#include "net/update_check.h"

#include <nlohmann/json.hpp>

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

// A manifest member as text: missing, or not a JSON string, reads as empty.
std::string Member(const nlohmann::json& manifest, const char* key) {
  auto it = manifest.find(key);
  return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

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
    trace.Line("HTTP ERROR: " + std::to_string(response.status) + " | " + response.error);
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
  trace.Line("Latest: " + latest + " | Current: " + current);
  if (latest.empty() || latest == current) {
    trace.Line("Versions are equal or empty. No update.");
    return std::nullopt;
  }
  // Plain byte-wise comparison, as the manifest has always been read: "2.0.10" < "2.0.9".
  if (latest < current) {
    trace.Line("Latest is NOT greater than current.");
    return std::nullopt;
  }
  UpdateInfo info{latest, manifest.download_url, manifest.changelog};
  // The dialog opens the link with the system's default handler: only web links may pass.
  if (!info.download_url.empty() && !IsHttpUrl(info.download_url)) {
    trace.Line("Download URL dropped (not an http:// or https:// link): " + info.download_url);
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
