// A swapped core file loses the TUN capability the old one carried (file capabilities stay with
// the file): the update reports it, and a roll back to the file that has it does not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "net/core_fetch.h"
#include "platform/local_ports.h"
#include "platform/paths.h"
#include "support/loopback_http.h"
#include "support/test_os.h"
#include "support/test_paths.h"
#include "support/zip_builder.h"

namespace velmora {
namespace {

TEST(LinuxCoreSwap, TheUpdateReportsTheTunCapabilityItLost) {
  if (::geteuid() != 0) GTEST_SKIP() << "setcap needs root (CI runs as root)";
  test::TempDir data, scratch;
  test::LoopbackHttpServer server;
  auto release = [&](const std::string& version) {
    test::ScriptedResponse archive;
    archive.body = test::BuildCoreZip(scratch.path(), "good", version);
    test::ServeCoreRelease(server, version, archive);
  };

  CoreFetchOptions options;
  options.data_dir = data.path();
  options.manifest_url = server.Url("/version.json");
  release("26.1.13");
  ASSERT_EQ(InstallCore(options, CoreFetchMode::Get).outcome, FetchOutcome::Installed);
  const std::filesystem::path core = InstalledCorePath(data.path());
  ASSERT_EQ(test::RunTool({"/sbin/setcap", "cap_net_admin,cap_net_bind_service+ep", core.string()}, 10000), 0);
  ASSERT_TRUE(platform::CoreCarriesTunCapability(core));

  release("26.2.0");
  const FetchResult updated = InstallCore(options, CoreFetchMode::Update);
  ASSERT_EQ(updated.outcome, FetchOutcome::Installed) << updated.error.En();
  EXPECT_TRUE(updated.tun_rights_lost);
  EXPECT_FALSE(platform::CoreCarriesTunCapability(core));

  const FetchResult back = RollBackCore(data.path());
  ASSERT_EQ(back.outcome, FetchOutcome::RolledBack);
  EXPECT_FALSE(back.tun_rights_lost);
  EXPECT_TRUE(platform::CoreCarriesTunCapability(core));
}

}  // namespace
}  // namespace velmora
