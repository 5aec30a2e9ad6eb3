// velmora-cli core against the stand-in core in a data directory: the members it has always
// printed, the core's version and capability answers, and its data files with and without them.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "support/core_fixtures.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using Json = nlohmann::json;

std::string Arg(const std::filesystem::path& p) { return std::filesystem::path(p).make_preferred().string(); }

TEST(CliCore, TheCoreFoundWithItsVersionCapabilitiesAndDataFiles) {
  struct Case {
    std::string behaviour;
    std::string version;  // version.txt of the stand-in core; empty: its banner names none
    bool data_files;
    Json capabilities;
  };
  const std::vector<Case> cases = {
      {"good", "", false, {{"allow_insecure", true}, {"finalmask", nullptr}, {"kcp_finalmask", nullptr}, {"http2", nullptr}}},
      {"reject_insecure", "26.1.31", true,
       {{"allow_insecure", false}, {"finalmask", true}, {"kcp_finalmask", true}, {"http2", false}}},
      {"good", "24.11.30", false, {{"allow_insecure", true}, {"finalmask", false}, {"kcp_finalmask", false}, {"http2", true}}},
  };
  // 2026-03-04 05:06:07 UTC, the time stamp both data files get.
  using namespace std::chrono;
  const auto stamp = file_clock::from_sys(sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour + " " + c.version);
    test::TempDir dir;
    const std::filesystem::path core = test::MakeFakeCore(dir / "data", c.behaviour);
    if (!c.version.empty()) test::WriteFileBytes(core.parent_path() / "version.txt", c.version + "\n");
    if (c.data_files) {
      test::WriteFileBytes(core.parent_path() / "geoip.dat", std::string(1234, 'i'));
      test::WriteFileBytes(core.parent_path() / "geosite.dat", std::string(56, 's'));
      std::filesystem::last_write_time(core.parent_path() / "geoip.dat", stamp);
      std::filesystem::last_write_time(core.parent_path() / "geosite.dat", stamp);
    }
    const auto run = test::RunCli("core --data-dir " + Arg(dir / "data"));
    ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
    const Json out = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << run.out;

    // What it printed before: the places in order, the core found, the TUN rights.
    ASSERT_TRUE(out["places"].is_array()) << run.out;
    ASSERT_GE(out["places"].size(), 2u);
    EXPECT_EQ(out["places"][1], PathToUtf8(core));
    EXPECT_EQ(out["found"], PathToUtf8(core));
    EXPECT_TRUE(out["tun_rights"].is_boolean()) << run.out;

    EXPECT_EQ(out["version"], c.version.empty() ? Json(nullptr) : Json(c.version)) << run.out;
    EXPECT_EQ(out["capabilities"], c.capabilities) << run.out;
    // The capability check cleans up its scratch document.
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "capability_check.json"));

    EXPECT_EQ(out["data_files_present"], c.data_files) << run.out;
    const Json& files = out["data_files"];
    ASSERT_TRUE(files.is_object()) << run.out;
    const struct {
      const char* name;
      uintmax_t size;
    } expected[] = {{"geoip.dat", 1234}, {"geosite.dat", 56}};
    for (const auto& file : expected) {
      const Json& entry = files[file.name];
      EXPECT_EQ(entry["path"], PathToUtf8(core.parent_path() / file.name)) << run.out;
      EXPECT_EQ(entry["present"], c.data_files) << run.out;
      if (c.data_files) {
        EXPECT_EQ(entry["size"], file.size) << run.out;
        EXPECT_EQ(entry["modified"], "2026-03-04T05:06:07Z") << run.out;
      } else {
        EXPECT_FALSE(entry.contains("size")) << run.out;
        EXPECT_FALSE(entry.contains("modified")) << run.out;
      }
    }
  }
}

// One data file alone is not enough, and a folder named like one is no data file.
TEST(CliCore, AMissingOrNonFileDataFileCountsAsAbsent) {
  test::TempDir dir;
  const std::filesystem::path core = test::MakeFakeCore(dir / "data", "good");
  test::WriteFileBytes(core.parent_path() / "geoip.dat", "ip");
  std::filesystem::create_directories(core.parent_path() / "geosite.dat");
  const auto run = test::RunCli("core --data-dir " + Arg(dir / "data"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Json out = Json::parse(run.out, nullptr, false);
  ASSERT_TRUE(out.is_object()) << run.out;
  EXPECT_EQ(out["data_files"]["geoip.dat"]["present"], true) << run.out;
  EXPECT_EQ(out["data_files"]["geoip.dat"]["size"], 2) << run.out;
  EXPECT_EQ(out["data_files"]["geosite.dat"]["present"], false) << run.out;
  EXPECT_EQ(out["data_files_present"], false) << run.out;
}

}  // namespace
}  // namespace velmora
