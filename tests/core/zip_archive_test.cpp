// Unpacking zips: names that would leave the folder and sizes over the caps are refused before
// anything is written, and an entry that inflates past its declared size is refused.
#include "core/zip_archive.h"

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/test_paths.h"
#include "support/zip_builder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(ZipArchive, EntryNames) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"xray", true}, {"bin/xray", true}, {"dir/", true}, {"a..b", true}, {"", false}, {"/etc/passwd", false},
      {"\\windows\\x", false}, {"C:/x", false}, {"c:x", false}, {"../x", false}, {"a/../../x", false},
      {"a\\..\\x", false}, {"./x", false}, {"a/./x", false}, {"a\nb", false}, {"a:b", false}, {"//", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << c.name;
}

TEST(ZipArchive, UnpacksFilesAndRefusesWhatItMust) {
  test::TempDir scratch;
  const std::string zip = test::BuildZip({{"xray", "#!core", 0100755}, {"sub/", "", 040755}, {"sub/geoip.dat", "db"}},
                                         scratch.path());
  const fs::path into = scratch / "out";
  const UnzipResult ok = UnpackZip(zip, into, ZipLimits{});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.files, 2u);
  EXPECT_EQ(test::ReadFileBytes(into / "sub" / "geoip.dat"), "db");
  if (platform::ExecutableSuffix().empty()) {  // a system with execute bits
    EXPECT_NE(fs::status(into / "xray").permissions() & fs::perms::owner_exec, fs::perms::none);
  }

  const std::string big(200 * 1024, 'a');  // deflates to a few hundred bytes
  const struct {
    const char* what;
    std::vector<test::ZipEntry> entries;
    ZipLimits limits;
    UnzipError error;
  } cases[] = {
      {"one entry over its cap", {{"big", big}}, {100 * 1024, 1 << 20, 10}, UnzipError::EntryTooLarge},
      {"the total over its cap", {{"a", big}, {"b", big}}, {1 << 20, 300 * 1024, 10}, UnzipError::TotalTooLarge},
      {"too many entries", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {1 << 20, 1 << 20, 2}, UnzipError::TooManyEntries},
      {"a FIFO", {{"ok", "1"}, {"pipe", "", 010644}}, {}, UnzipError::Link},
      {"a name given twice", {{"same", "1"}, {"same", "2"}}, {}, UnzipError::WriteFailed},
      {"a later entry outside", {{"ok", "1"}, {"x/../../y", "2"}}, {}, UnzipError::UnsafeName},
  };
  for (const auto& c : cases) {
    const fs::path target = scratch / c.what;
    const UnzipResult r = UnpackZip(test::BuildZip(c.entries, scratch.path()), target, c.limits);
    EXPECT_EQ(r.error, c.error) << c.what;
    // Name and size checks happen before a byte is written.
    if (c.error != UnzipError::WriteFailed) {
      EXPECT_FALSE(fs::exists(target / "ok")) << c.what;
    }
  }
}

// minizip inflates no further than the declared size; the entry's CRC then fails.
TEST(ZipArchive, ADeclaredSizeThatLiesIsRefusedAsDamaged) {
  test::TempDir scratch;
  std::string zip = test::BuildZip({{"big", std::string(200 * 1024, 'a')}}, scratch.path());
  // Rewrite the uncompressed size in the local and the central header to 10 bytes.
  for (size_t at = 0; (at = zip.find("PK", at)) != std::string::npos; at += 2) {
    if (zip.compare(at, 4, "PK\x03\x04", 4) == 0) zip.replace(at + 22, 4, std::string("\x0a\0\0\0", 4));
    if (zip.compare(at, 4, "PK\x01\x02", 4) == 0) zip.replace(at + 24, 4, std::string("\x0a\0\0\0", 4));
  }
  const UnzipResult r = UnpackZip(zip, scratch / "out", {64 * 1024, 1 << 20, 10});
  EXPECT_EQ(r.error, UnzipError::Damaged);
  EXPECT_LE(fs::file_size(scratch / "out" / "big"), 10u);
}

}  // namespace
}  // namespace velmora
