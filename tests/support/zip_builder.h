// Zip archives for tests, written with minizip: plain files, executables, and the entries an
// archive must never be allowed to unpack (links, names outside the folder).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/loopback_http.h"

namespace velmora::test {

struct ZipEntry {
  std::string name;
  std::string content;
  uint32_t unix_mode = 0100644;  // type and permission bits, stored as a Unix host's
};

// The archive's bytes; written through a scratch file in `scratch_dir`.
std::string BuildZip(const std::vector<ZipEntry>& entries, const std::filesystem::path& scratch_dir);

// A zip of the stand-in core as a release ships one: xray(.exe) with fixture.txt holding
// `behaviour`, version.txt holding `version` (when not empty), and the given data files.
std::string BuildCoreZip(const std::filesystem::path& scratch_dir, const std::string& behaviour, const std::string& version,
                         const std::vector<ZipEntry>& extra = {});

// Routes "/version.json" to a manifest naming archive.body as the core `version` for this system
// (at "/core.zip", with its SHA-256) and "/core.zip" to archive.
void ServeCoreRelease(LoopbackHttpServer& server, const std::string& version, ScriptedResponse archive);

}  // namespace velmora::test
