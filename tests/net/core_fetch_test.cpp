// Getting, updating and rolling back the core against a loopback release server that serves zips
// of the stand-in core: every refused step leaves the working core as it was and names itself;
// the data files are checked by the core and a saved error page never replaces one.
#include "net/core_fetch.h"

#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "core/core_location.h"
#include "platform/paths.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"
#include "support/zip_builder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;
using test::ScriptedResponse;
using test::ZipEntry;

// Leaves the other response fields at their defaults. A test that needs a redirect or a slow body
// sets those fields itself.
ScriptedResponse Body(std::string body) {
  ScriptedResponse response;
  response.body = std::move(body);
  return response;
}

// Each test gets its own directories and server, so nothing installed by one is seen by another. A
// test publishes with Release, then calls the code under test with Options, and may publish again
// to play a newer release at the same URLs.
class CoreFetchTest : public ::testing::Test {
 protected:
  // Serves a manifest naming `zip` as version `version` for this system (its checksum from
  // `checksum_of`, the zip itself unless a test wants a mismatch).
  void Release(const std::string& version, const std::string& zip, const std::string* checksum_of = nullptr,
               nlohmann::json data_files = nullptr) {
    // The top-level latest_version is not the core's version. The installer compares and reports
    // the one inside "core".
    nlohmann::json manifest = {{"latest_version", "2.0.2"}};
    // The file is listed under the name of the system running the test, so the manifest fits
    // wherever the tests run. A different checksum_of makes the manifest promise other bytes than
    // the server delivers.
    manifest["core"] = {{"version", version},
                        {"files",
                         {{platform::ReleaseSystemName(),
                           {{"url", server.Url("/core.zip")}, {"sha256", Sha256Hex(checksum_of ? *checksum_of : zip)}}}}}};
    // Left out entirely when null, so the default manifest has no such member at all.
    if (!data_files.is_null()) manifest["data_files"] = data_files;
    // Setting the routes again replaces what was there. A test that wants a special answer for one
    // of these paths must therefore set it after calling Release, or it is overwritten.
    server.Route("/version.json", Body(manifest.dump()));
    server.Route("/core.zip", Body(zip));
  }

  // Returns a fresh copy with the default caps, which a test may tighten before use without
  // affecting its next call.
  CoreFetchOptions Options() {
    CoreFetchOptions options;
    options.data_dir = data.path();
    options.manifest_url = server.Url("/version.json");
    options.wait_ms = 5000;
    options.total_ms = 20000;
    return options;
  }

  // Reads the installed executable itself, so a before-and-after comparison notices any change to
  // its bytes.
  std::string CoreBytes() { return test::ReadFileBytes(InstalledCorePath(data.path())); }
  bool Exists(const std::string& name) { return fs::exists(data / name); }

  // The install root: core, core.new and core.prev live directly under it. Archives are built in
  // scratch instead, so that checks for leftovers here see just what the installer wrote.
  test::TempDir data;
  test::TempDir scratch;
  // Declared last and so destroyed first, before the two directories are removed.
  LoopbackHttpServer server;
};

// One continuous story: each stage starts from the state the previous one left, so the order of
// the blocks cannot be changed.
TEST_F(CoreFetchTest, GetUpdateAndRollBack) {
  Release("26.1.13", test::BuildCoreZip(scratch.path(), "good", "26.1.13"));
  FetchResult got = InstallCore(Options(), CoreFetchMode::Get);
  ASSERT_EQ(got.outcome, FetchOutcome::Installed) << got.error.En();
  EXPECT_EQ(got.version, "26.1.13");
  EXPECT_EQ(got.core, InstalledCorePath(data.path()));
  // The staging directory is gone after success, and a first install has no earlier core to keep.
  EXPECT_FALSE(Exists("core.new"));
  EXPECT_FALSE(Exists("core.prev"));
  // Get is satisfied by the presence of a core, while Update also asks the manifest and finds the
  // same version. The two outcomes keep those cases apart.
  EXPECT_EQ(InstallCore(Options(), CoreFetchMode::Get).outcome, FetchOutcome::AlreadyInstalled);
  EXPECT_EQ(InstallCore(Options(), CoreFetchMode::Update).outcome, FetchOutcome::AlreadyCurrent);

  // The working core's data files follow it into a release that ships none.
  test::WriteFileBytes(data / "core" / "geoip.dat", "old geoip");
  Release("26.2.0", test::BuildCoreZip(scratch.path(), "good", "26.2.0"));
  FetchResult updated = InstallCore(Options(), CoreFetchMode::Update);
  ASSERT_EQ(updated.outcome, FetchOutcome::Installed) << updated.error.En();
  EXPECT_EQ(updated.version, "26.2.0");
  // The replaced core is kept whole under core.prev, which is what a rollback needs.
  EXPECT_EQ(test::ReadFileBytes(data / "core.prev" / "version.txt"), "26.1.13\n");
  EXPECT_EQ(test::ReadFileBytes(data / "core" / "geoip.dat"), "old geoip");
  EXPECT_FALSE(updated.tun_rights_lost);

  // An older core never replaces a newer one.
  Release("25.12.8", test::BuildCoreZip(scratch.path(), "good", "25.12.8"));
  // 25.12.8 is below the installed 26.2.0, so nothing is fetched, and the version reported is the
  // installed one and not the one offered.
  FetchResult older = InstallCore(Options(), CoreFetchMode::Update);
  EXPECT_EQ(older.outcome, FetchOutcome::AlreadyCurrent);
  EXPECT_EQ(older.version, "26.2.0");

  // Rolling back swaps the two directories and deletes neither, so the newer core becomes the
  // previous one and a second call returns to it.
  FetchResult back = RollBackCore(data.path());
  ASSERT_EQ(back.outcome, FetchOutcome::RolledBack) << back.error.En();
  EXPECT_EQ(back.version, "26.1.13");
  EXPECT_EQ(test::ReadFileBytes(data / "core.prev" / "version.txt"), "26.2.0\n");
  EXPECT_EQ(RollBackCore(data.path()).version, "26.2.0");  // and forth again
  // The swap passes through this third name, which must not stay behind.
  EXPECT_FALSE(Exists("core.prev.swap"));

  test::TempDir empty;
  // Having nothing to return to is an outcome of its own, not a failure.
  EXPECT_EQ(RollBackCore(empty.path()).outcome, FetchOutcome::NoPrevious);
}

// What a case must report: a label for the trace, the step that failed and the message that
// explains it.
struct Refusal {
  const char* what;
  FetchStep step;
  TextId error;
};

// Runs a series of bad releases against one installed core. The cases share that core, which works
// just because each refusal must leave it as it was.
TEST_F(CoreFetchTest, EachRefusedStepLeavesTheWorkingCoreUntouched) {
  Release("26.1.13", test::BuildCoreZip(scratch.path(), "good", "26.1.13"));
  ASSERT_EQ(InstallCore(Options(), CoreFetchMode::Get).outcome, FetchOutcome::Installed);
  // Kept in memory as the reference for every case below.
  const std::string working = CoreBytes();

  // Higher than the installed 26.1.13, so that Update goes on to the step under test and does not
  // stop at "already current".
  const std::string good = test::BuildCoreZip(scratch.path(), "good", "27.0.0");
  std::string flipped = good;
  // Flips a single bit in the middle. The length stays the same and the manifest still carries the
  // checksum of the good archive, so the checksum is what has to catch it.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  const std::string padding(300 * 1024, 'z');
  struct Case {
    Refusal expect;
    std::string zip;
    // When null the manifest names the checksum of the bad archive itself. The archive then passes
    // that step and has to be refused later, by unpacking or by the configuration test.
    const std::string* checksum_of = nullptr;
    size_t download_cap = kMaxCoreDownloadBytes;
    uint64_t total_cap = 0;  // 0: the default
    std::string manifest;    // replaces the manifest when set
    std::string redirect;    // the zip's URL answers with this Location
  };
  // The unpacked cap is the working core's size plus 100 KiB, which 300 KiB of padding exceeds.
  // The mode 0120777 marks a symbolic link whose content is its target. The rows together reach
  // the manifest, download, checksum, unpack and configuration-test steps.
  const Case cases[] = {
      {{"a flipped byte", FetchStep::Checksum, TextId::ChecksumMismatch}, flipped, &good},
      {{"../ in a name", FetchStep::Unpack, TextId::UnzipUnsafeName},
       test::BuildCoreZip(scratch.path(), "good", "27.0.0", {{"../escaped.txt", "x"}})},
      {{"an absolute name", FetchStep::Unpack, TextId::UnzipUnsafeName},
       test::BuildCoreZip(scratch.path(), "good", "27.0.0", {{"/tmp/absolute.txt", "x"}})},
      {{"a link", FetchStep::Unpack, TextId::UnzipLink},
       test::BuildCoreZip(scratch.path(), "good", "27.0.0", {{"geoip.dat", "/etc/passwd", 0120777}})},
      {{"over the unpacked cap", FetchStep::Unpack, TextId::UnzipTotalTooLarge},
       test::BuildCoreZip(scratch.path(), "good", "27.0.0", {{"padding.bin", padding}}), nullptr, kMaxCoreDownloadBytes,
       static_cast<uint64_t>(working.size()) + 100 * 1024},
      {{"over the download cap", FetchStep::Download, TextId::DownloadTooLarge}, good, nullptr, 64 * 1024},
      {{"no core in the archive", FetchStep::Unpack, TextId::ArchiveNoCore},
       test::BuildZip({{"README.md", "nothing here"}}, scratch.path())},
      {{"not a zip", FetchStep::Unpack, TextId::UnzipNotAZip}, std::string(4096, 'n')},
      {{"a core whose configuration test fails", FetchStep::ConfigTest, TextId::NewCoreRefused},
       test::BuildCoreZip(scratch.path(), "fail_test\nFailed to start: main: broken build", "27.0.0")},
      {{"an old manifest without a core", FetchStep::Manifest, TextId::ManifestNoCore}, good, nullptr,
       kMaxCoreDownloadBytes, 0, R"({"latest_version":"2.0.2"})"},
      {{"a redirect to plain http elsewhere", FetchStep::Download, TextId::HttpNotSecure}, good, nullptr,
       kMaxCoreDownloadBytes, 0, "", "http://example.invalid/core.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect.what);
    // Has to come before the two overrides below, since it sets both routes again.
    Release("27.0.0", c.zip, c.checksum_of);
    if (!c.manifest.empty()) server.Route("/version.json", Body(c.manifest));
    if (!c.redirect.empty()) {
      // The manifest's own URL is accepted, so this shows that the address a redirect leads to is
      // checked as well.
      ScriptedResponse moved;
      moved.status = 302;
      moved.headers = {{"Location", c.redirect}};
      server.Route("/core.zip", moved);
    }
    CoreFetchOptions options = Options();
    options.max_download_bytes = c.download_cap;
    // Zero means the row has no opinion, and the default limit stays.
    if (c.total_cap) options.limits.max_total_bytes = c.total_cap;
    const FetchResult result = InstallCore(options, CoreFetchMode::Update);
    EXPECT_EQ(result.outcome, FetchOutcome::Failed);
    EXPECT_EQ(result.step, c.expect.step);
    // The cause is either the message itself or the first value inside a wrapping message. The
    // size is tested first so that a message without values is not indexed.
    EXPECT_TRUE(result.error.Is(c.expect.error) || (result.error.values().size() > 0 && result.error.values()[0].Is(c.expect.error)))
        << result.error.En();
    // The failure says which step failed.
    EXPECT_NE(FetchResultText(result).Ru().find(Message(FetchStepText(c.expect.step)).Ru()), std::string::npos);
    EXPECT_EQ(CoreBytes(), working);
    EXPECT_EQ(test::ReadFileBytes(data / "core" / "version.txt"), "26.1.13\n");
    // No staging directory remains, and the absence of core.prev shows that the working core was
    // not moved aside.
    EXPECT_FALSE(Exists("core.new"));
    EXPECT_FALSE(Exists("core.prev"));
    // An entry named ../escaped.txt, unpacked in a directory directly under the data root, would
    // land here.
    EXPECT_FALSE(Exists("escaped.txt"));
  }
}

TEST_F(CoreFetchTest, ACancelledDownloadLeavesNothing) {
  ScriptedResponse slow = Body(test::BuildCoreZip(scratch.path(), "good", "26.1.13"));
  // Sets the manifest and a fast route for the same bytes. The slow route below must come
  // afterwards to replace the fast one.
  Release("26.1.13", slow.body);
  slow.trickle_ms = 1;  // long enough to be stopped in the middle
  server.Route("/core.zip", slow);
  std::stop_source stop;
  // Atomic so the test holds whichever thread reports progress.
  std::atomic<uint64_t> seen_bytes{0};
  std::atomic<bool> saw_speed{false};
  CoreFetchOptions options = Options();
  options.stop = stop.get_token();
  options.progress = [&](const FetchProgress& p) {
    // Other steps report through the same callback, and their numbers must not be taken for
    // received bytes.
    if (p.step != FetchStep::Download) return;
    seen_bytes = p.received;
    if (p.bytes_per_second > 0 && p.total == slow.body.size()) saw_speed = true;
    // The stop is asked for after seen_bytes is stored, so the last value is above 2000. That it
    // is also below the full size shows the transfer ended early.
    if (p.received > 2000) stop.request_stop();
  };
  const FetchResult result = InstallCore(options, CoreFetchMode::Get);
  EXPECT_EQ(result.outcome, FetchOutcome::Cancelled);
  EXPECT_GT(seen_bytes.load(), 2000u);
  EXPECT_LT(seen_bytes.load(), slow.body.size());
  EXPECT_TRUE(saw_speed.load()) << "progress names the announced size and a speed";
  // Stronger than checking for a core: a partial download or an empty staging directory would fail
  // it too.
  EXPECT_TRUE(fs::is_empty(data.path()));
}

TEST_F(CoreFetchTest, DataFilesAreCheckedAndAnErrorPageIsRefused) {
  Release("26.1.13", test::BuildCoreZip(scratch.path(), "good", "26.1.13"));
  ASSERT_EQ(InstallCore(Options(), CoreFetchMode::Get).outcome, FetchOutcome::Installed);
  const std::string geoip = std::string("\x0a\x05\x0a\x02ru\x12", 7) + "geoip-db";
  const std::string geosite = std::string("\x0a\x07\x0a\x05", 4) + "google-site-db";
  // Publishes both data files with checksums taken from the very contents passed in. An error page
  // served this way passes the checksum, leaving the core's own test as the one check that can
  // refuse it.
  auto serve = [&](const std::string& ip, const std::string& site) {
    server.Route("/geoip.dat", Body(ip));
    server.Route("/geosite.dat", Body(site));
    Release("26.1.13", test::BuildCoreZip(scratch.path(), "good", "26.1.13"), nullptr,
            {{"geoip.dat", {{"url", server.Url("/geoip.dat")}, {"sha256", Sha256Hex(ip)}}},
             {"geosite.dat", {{"url", server.Url("/geosite.dat")}, {"sha256", Sha256Hex(site)}}}});
  };
  // Due after an install whose archive carried no data files, and no longer due once both have
  // been fetched.
  EXPECT_TRUE(DataFilesDue(data.path()));
  serve(geoip, geosite);
  FetchResult first = UpdateDataFiles(Options(), true);
  ASSERT_EQ(first.outcome, FetchOutcome::DataFilesUpdated) << first.error.En();
  EXPECT_EQ(first.data_updated, (std::vector<std::string>{"geoip.dat", "geosite.dat"}));
  EXPECT_EQ(test::ReadFileBytes(data / "core" / "geosite.dat"), geosite);
  EXPECT_FALSE(DataFilesDue(data.path()));
  // The same manifest again: the installed files already match it, so nothing is replaced.
  EXPECT_EQ(UpdateDataFiles(Options(), false).outcome, FetchOutcome::DataFilesCurrent);

  // A manifest whose geosite.dat is an API's error page (with its checksum) is refused by the core's test.
  const std::string error_page = R"({"message":"API rate limit exceeded","documentation_url":"https://docs.example/rate"})";
  serve(geoip, error_page);
  FetchResult refused = UpdateDataFiles(Options(), false);
  EXPECT_EQ(refused.outcome, FetchOutcome::Failed);
  // Errors are kept by file name, so one bad file can be told from the other. The ASSERT protects
  // the at() calls below, which throw when the key is missing.
  ASSERT_EQ(refused.data_errors.count("geosite.dat"), 1u);
  EXPECT_TRUE(refused.data_errors.at("geosite.dat").Is(TextId::NewDataFileRefused))
      << refused.data_errors.at("geosite.dat").En();
  // The earlier good file is still in place, and the directory used for the trial is gone.
  EXPECT_EQ(test::ReadFileBytes(data / "core" / "geosite.dat"), geosite);
  EXPECT_FALSE(Exists("core.check"));

  // A file that is not what the manifest's checksum names is refused before the core sees it.
  serve(geoip, geosite);
  // Changes just the served bytes. The manifest still names the checksum of the text without
  // "tail".
  server.Route("/geosite.dat", Body(geosite + "tail"));
  // Until now the installed file equals what the manifest names, so there would be nothing to
  // download. Stale content makes the fetch necessary and later shows that the refused file did
  // not replace it.
  test::WriteFileBytes(data / "core" / "geosite.dat", "stale");
  FetchResult mismatch = UpdateDataFiles(Options(), false);
  ASSERT_EQ(mismatch.data_errors.count("geosite.dat"), 1u);
  EXPECT_TRUE(mismatch.data_errors.at("geosite.dat").Is(TextId::ChecksumMismatch));
  EXPECT_EQ(test::ReadFileBytes(data / "core" / "geosite.dat"), "stale");
}

// An unusable core entry leaves the optional empty and is not an error, so a manifest written
// before cores were listed still reads.
TEST(CoreManifest, ReadsTheCoreMembersAndIgnoresWhatItCannotUse) {
  const std::string sha(64, 'a');
  // Passed in explicitly, so the result does not depend on the system running the test.
  const std::string sys = "linux-x64";
  // Takes any JSON value, which lets the last row put a plain string where an object belongs.
  auto manifest = [&](const nlohmann::json& core) {
    return nlohmann::json{{"latest_version", "2.0.2"}, {"core", core}}.dump();
  };
  struct Case {
    const char* what;
    std::string body;
    bool has_core;
  };
  // Most rows change one detail of the "this system" row, so a wrong result points at the rule
  // that slipped: system name, URL scheme, checksum form or version format.
  const Case cases[] = {
      {"today's manifest", R"({"latest_version":"2.0.2","download_url":"https://x/y"})", false},
      {"this system", manifest({{"version", "26.1.13"}, {"files", {{sys, {{"url", "https://r.example/x.zip"}, {"sha256", sha}}}}}}), true},
      {"upper-case checksum", manifest({{"version", "26.1.13"}, {"files", {{sys, {{"url", "https://r.example/x.zip"}, {"sha256", std::string(64, 'A')}}}}}}), true},
      {"another system only", manifest({{"version", "26.1.13"}, {"files", {{"windows-arm64", {{"url", "https://r.example/x.zip"}, {"sha256", sha}}}}}}), false},
      {"plain http elsewhere", manifest({{"version", "26.1.13"}, {"files", {{sys, {{"url", "http://r.example/x.zip"}, {"sha256", sha}}}}}}), false},
      {"the checksum of no hashing", manifest({{"version", "26.1.13"}, {"files", {{sys, {{"url", "https://r.example/x.zip"}, {"sha256", std::string(64, '0')}}}}}}), false},
      {"short checksum", manifest({{"version", "26.1.13"}, {"files", {{sys, {{"url", "https://r.example/x.zip"}, {"sha256", "abc"}}}}}}), false},
      {"not a version", manifest({{"version", "latest"}, {"files", {{sys, {{"url", "https://r.example/x.zip"}, {"sha256", sha}}}}}}), false},
      {"core not an object", manifest("26.1.13"), false},
  };
  for (const Case& c : cases) {
    const CoreManifest read = ReadCoreManifest(c.body, sys);
    EXPECT_EQ(read.core.has_value(), c.has_core) << c.what;
    if (read.core) {
      // Also holds for the row with upper-case digits, so the checksum must be lower-cased on
      // reading. Otherwise it would not equal one computed in lower case.
      EXPECT_EQ(read.core->file.sha256, sha) << c.what;
    }
  }
}

}  // namespace
}  // namespace velmora
