// BuildZip and BuildCoreZip.
#include "support/zip_builder.h"

#include <minizip/zip.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/core_location.h"
#include "net/device_identity.h"
#include "platform/paths.h"
#include "support/core_fixtures.h"
#include "support/test_paths.h"

namespace velmora::test {

// Builds zip archives through a scratch file and publishes one as a core release on a loopback
// server. BuildCoreZip gathers its entries and passes them to BuildZip, whose bytes can then serve
// as the archive body for ServeCoreRelease. The scratch file's name is fixed, so builds running at
// the same time need separate folders. Entry names are written as given, and a minizip error while
// opening or adding an entry throws.
std::string BuildZip(const std::vector<ZipEntry>& entries, const std::filesystem::path& scratch_dir) {
  std::filesystem::create_directories(scratch_dir);
  const std::filesystem::path file = scratch_dir / "built.zip";
  zipFile zip = zipOpen64(file.string().c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("zipOpen64 failed");
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info{};
    // The mode goes in the upper 16 bits: 0100755 is 0x81ED and is stored as 0x81ED0000.
    info.external_fa = static_cast<uLong>(entry.unix_mode) << 16;
    // Host 3 (Unix) over format version 2.0 gives 0x0314; the host byte tells a reader that the
    // upper attribute bits are a Unix mode.
    const uLong made_by_unix = (3u << 8) | 20u;
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                made_by_unix, 0, 0) != ZIP_OK ||
        zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      zipClose(zip, nullptr);
      throw std::runtime_error("writing zip entry failed: " + entry.name);
    }
  }
  // Closing writes the central directory, so the file can be read back only after this.
  zipClose(zip, nullptr);
  std::string bytes = ReadFileBytes(file);
  std::filesystem::remove(file);
  return bytes;
}

std::string BuildCoreZip(const std::filesystem::path& scratch_dir, const std::string& behaviour, const std::string& version,
                         const std::vector<ZipEntry>& extra) {
  const std::filesystem::path core = MakeFakeCore(scratch_dir / "stand-in", behaviour);
  std::vector<ZipEntry> entries = {{CoreFileName(), ReadFileBytes(core), 0100755},
                                   {"fixture.txt", behaviour + "\n"}};
  if (!version.empty()) entries.push_back({"version.txt", version + "\n"});
  // Extra entries are appended, not merged: a repeated name gives a second entry.
  entries.insert(entries.end(), extra.begin(), extra.end());
  std::string zip = BuildZip(entries, scratch_dir);
  std::filesystem::remove_all(scratch_dir / "stand-in");
  return zip;
}

void ServeCoreRelease(LoopbackHttpServer& server, const std::string& version, ScriptedResponse archive) {
  ScriptedResponse manifest;
  manifest.body = nlohmann::json{{"latest_version", "2.0.2"},
                                 {"core", {{"version", version},
                                           {"files", {{platform::ReleaseSystemName(),
                                                       {{"url", server.Url("/core.zip")}, {"sha256", Sha256Hex(archive.body)}}}}}}}}
                      .dump();
  server.Route("/version.json", manifest);
  // The manifest's hash was taken from archive.body above, so this move has to come last.
  server.Route("/core.zip", std::move(archive));
}

}  // namespace velmora::test
