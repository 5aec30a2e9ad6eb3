// The core card's jobs in App: a connect that finds no core offers to get one, the job gets it
// from a loopback release server in the background with progress, the card names the new core
// and the offer goes away; a cancelled update changes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_harness.h"
#include "base/path_text.h"
#include "net/core_fetch.h"
#include "platform/paths.h"
#include "support/loopback_http.h"
#include "support/zip_builder.h"

namespace velmora {
namespace {

using test::AppHarness;

// Runs App's core job against a release server on the loopback interface, with one stored node to
// connect to. SetUp writes the endpoints file that points at the server, Release puts an archive
// on it, and Start then launches App with that file. The job works in the background, so the tests
// wait with DrainUntil for a state of App before they check its fields, its log and the files on
// disk.
std::string OneNode() {
  return R"({"servers":[{"name":"A","url":"trojan://pw@h1.example:443#N1"}],"selected_url":"trojan://pw@h1.example:443#N1"})";
}

class AppCoreTest : public ::testing::Test {
 protected:
  // Must come before Start, which hands this file's path to App. The list of IP services is left
  // empty.
  void SetUp() override {
    test::WriteFileBytes(h.dir / "endpoints.json",
                         nlohmann::json{{"manifest_url", server.Url("/version.json")}, {"ip_services", nlohmann::json::array()}}.dump());
  }
  void Release(const std::string& version, test::ScriptedResponse archive) {
    test::ServeCoreRelease(server, version, std::move(archive));
  }
  App& Start() {
    test::HarnessOptions options;
    options.endpoints = h.dir / "endpoints.json";
    return h.Start(OneNode(), options);
  }

  // Members go in reverse order, so the harness with its App is gone before the server it talks
  // to.
  test::LoopbackHttpServer server;
  AppHarness h;
  test::TempDir scratch;
};

TEST_F(AppCoreTest, AConnectWithoutACoreOffersToGetOneAndTheJobGetsIt) {
  test::ScriptedResponse archive;
  archive.body = test::BuildCoreZip(scratch.path(), "good", "26.1.13");
  Release("26.1.13", archive);
  App& app = Start();
  app.Connect();
  // Both conditions are needed: App is idle before the connect as well, so only the offer shows
  // that the attempt has ended.
  ASSERT_TRUE(h.DrainUntil([&] { return app.tunnel_state == TunnelState::Idle && app.core_missing_offer; }));
  EXPECT_TRUE(app.import_message.Is(TextId::GetCoreOffer));

  ASSERT_TRUE(app.StartCoreJob(App::CoreJob::Get));
  EXPECT_FALSE(app.StartCoreJob(App::CoreJob::Update)) << "one job at a time";
  bool saw_download = false;
  ASSERT_TRUE(h.DrainUntil([&] {
    // Remembered across rounds, because the download is only one step and may be over by the time
    // the job ends.
    saw_download = saw_download || (app.core_progress_known && app.core_progress.step == FetchStep::Download);
    return app.core_job == App::CoreJob::None;
  }));
  EXPECT_TRUE(saw_download);
  // Installed, and its data files asked for at once (this manifest names none: refused, logged).
  const std::string log = app.log.JoinedText(true);
  // The log is joined in English, so the expected lines are built from the same message ids in
  // English.
  EXPECT_NE(log.find(Message(TextId::CoreInstalled, "26.1.13", PathToUtf8(h.dir / "data" / "core")).En()), std::string::npos)
      << log;
  EXPECT_NE(log.find(Message(TextId::DataFilesFetchLog).En()), std::string::npos) << log;
  EXPECT_NE(log.find(Message(TextId::ManifestNoDataFile, "geosite.dat").En()), std::string::npos) << log;
  EXPECT_FALSE(app.core_missing_offer);
  EXPECT_TRUE(app.import_message.empty());
  // The card is gathered again and names the new core.
  ASSERT_TRUE(h.DrainUntil([&] { return !app.core_card_loading && app.core_card.loaded; }));
  EXPECT_EQ(app.core_card.path, InstalledCorePath(h.dir / "data"));
  EXPECT_EQ(app.core_card.version, "26.1.13");
  EXPECT_TRUE(app.core_card.installed_here);
  // This was the first core in the folder, so there was none to keep as the previous one.
  EXPECT_FALSE(app.core_card.has_previous);
  EXPECT_TRUE(CoreWasFetched(h.dir / "data"));
}

TEST_F(AppCoreTest, ACancelledUpdateChangesNothing) {
  test::ScriptedResponse archive;
  archive.body = test::BuildCoreZip(scratch.path(), "good", "26.1.13");
  Release("26.1.13", archive);
  App& app = Start();
  ASSERT_TRUE(app.StartCoreJob(App::CoreJob::Get));
  ASSERT_TRUE(h.DrainUntil([&] { return app.core_job == App::CoreJob::None; }));
  // The card's own background read is waited for too, so the update starts from a settled state.
  ASSERT_TRUE(h.DrainUntil([&] { return app.core_job == App::CoreJob::None && !app.core_card_loading; }));
  // The installed file's bytes, compared after the cancel to prove the old core was left
  // untouched.
  const std::string working = test::ReadFileBytes(InstalledCorePath(h.dir / "data"));

  test::ScriptedResponse slow;
  slow.body = test::BuildCoreZip(scratch.path(), "good", "26.2.0");
  // Slows the body down so that the cancel arrives while the download is still running.
  slow.trickle_ms = 1;
  Release("26.2.0", slow);
  ASSERT_TRUE(app.StartCoreJob(App::CoreJob::Update));
  // More than 1000 bytes received shows that the transfer had really begun; an earlier cancel
  // would test less.
  ASSERT_TRUE(h.DrainUntil([&] { return app.core_progress_known && app.core_progress.received > 1000; }));
  app.CancelCoreJob();
  ASSERT_TRUE(h.DrainUntil([&] { return app.core_job == App::CoreJob::None; }));
  EXPECT_TRUE(app.core_job_message.Is(TextId::FetchCancelled)) << app.core_job_message.En();
  EXPECT_EQ(test::ReadFileBytes(InstalledCorePath(h.dir / "data")), working);
  // Neither of these two paths may be left in the data folder after the cancel.
  EXPECT_FALSE(std::filesystem::exists(h.dir / "data" / "core.new"));
  EXPECT_FALSE(std::filesystem::exists(h.dir / "data" / "core.prev"));
}

}  // namespace
}  // namespace velmora
