// velmora-cli core against the stand-in core in a data directory: the members it has always
// printed, the core's version and capability answers, and its data files with and without them.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "net/core_fetch.h"
#include "platform/paths.h"
#include "support/core_fixtures.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"
#include "support/zip_builder.h"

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

// core get, update and rollback against a loopback release server; the bare command's output
// names the installed core afterwards.
TEST(CliCore, GetUpdateAndRollBackTheCoreInTheDataFolder) {
  test::TempDir dir;
  test::LoopbackHttpServer server;
  auto release = [&](const std::string& version, const std::string& behaviour) {
    test::ScriptedResponse archive;
    archive.body = test::BuildCoreZip(dir / "scratch", behaviour, version);
    test::ServeCoreRelease(server, version, archive);
  };

  test::WriteFileBytes(dir / "endpoints.json", Json{{"manifest_url", server.Url("/version.json")}}.dump());
  test::SetEnv("VELMORA_ENDPOINTS", Arg(dir / "endpoints.json"));
  const std::string data = " --data-dir " + Arg(dir / "data");
  struct Step {
    std::string args;
    std::string version;  // served before the step; empty: unchanged
    std::string behaviour;
    int exit_code;
    std::string outcome;
    Json version_after;
    std::string step;  // of a failure
  };
  const std::vector<Step> steps = {
      {"core get", "26.1.13", "good", 0, "installed", "26.1.13", ""},
      {"core get", "", "", 0, "already_installed", "26.1.13", ""},
      {"core update", "26.2.0", "fail_test\nFailed to start: broken", 1, "failed", nullptr, "config_test"},
      {"core update", "26.2.0", "good", 0, "installed", "26.2.0", ""},
      {"core rollback", "", "", 0, "rolled_back", "26.1.13", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args + " " + s.version);
    if (!s.version.empty()) release(s.version, s.behaviour);
    const test::CliResult r = test::RunCli(s.args + data);
    EXPECT_EQ(r.exit_code, s.exit_code) << r.out << r.err;
    const Json out = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << r.out;
    EXPECT_EQ(out["outcome"], s.outcome);
    if (!s.version_after.is_null()) {
      EXPECT_EQ(out["version"], s.version_after);
    }
    EXPECT_EQ(out.value("step", ""), s.step);
    EXPECT_FALSE(out["message"].get<std::string>().empty());
  }
  const test::CliResult bare = test::RunCli("core" + data);
  const Json found = Json::parse(bare.out, nullptr, false);
  EXPECT_EQ(found["version"], "26.1.13");
  EXPECT_EQ(found["found"], PathToUtf8(InstalledCorePath(dir / "data")));
  test::SetEnv("VELMORA_ENDPOINTS", "");
}

}  // namespace
}  // namespace velmora
