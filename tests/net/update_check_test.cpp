// The update check against a loopback manifest server: every outcome with its exact trace lines,
// the byte-wise comparison, and the rule that only web links reach the update dialog.
#include "net/update_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedResponse;

struct Case {
  const char* what;
  int status;
  std::string body;
  bool found;
  std::vector<std::string> tail;  // the trace lines after "HTTP OK. Body: ..." (or after the request line)
  std::string download_url = "";
};

TEST(UpdateCheck, OutcomesAndTheirTraceLines) {
  const std::string ok_prefix = "HTTP OK. Body: ";
  const Case cases[] = {
      {"equal", 200, R"({"latest_version":"2.0.2"})", false,
       {"Latest: 2.0.2 | Current: 2.0.2", "Versions are equal or empty. No update."}},
      {"greater", 200, R"({"latest_version":"2.0.3","download_url":"https://example.com/v.exe","changelog":"fixes"})",
       true, {"Latest: 2.0.3 | Current: 2.0.2", "UPDATE FOUND! Showing modal."}, "https://example.com/v.exe"},
      {"smaller", 200, R"({"latest_version":"2.0.1"})", false,
       {"Latest: 2.0.1 | Current: 2.0.2", "Latest is NOT greater than current."}},
      {"longer with the same prefix", 200, R"({"latest_version":"2.0.20"})", true,
       {"Latest: 2.0.20 | Current: 2.0.2", "UPDATE FOUND! Showing modal."}},
      {"shorter prefix is smaller", 200, R"({"latest_version":"2.0"})", false,
       {"Latest: 2.0 | Current: 2.0.2", "Latest is NOT greater than current."}},
      {"missing", 200, R"({"changelog":"x"})", false,
       {"Latest:  | Current: 2.0.2", "Versions are equal or empty. No update."}},
      {"not a string", 200, R"({"latest_version":3})", false,
       {"Latest:  | Current: 2.0.2", "Versions are equal or empty. No update."}},
      {"array", 200, R"(["2.0.2"])", false, {"JSON PARSE ERROR"}},
      {"broken json", 200, R"({"latest_version":)", false, {"JSON PARSE ERROR"}},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server;
    ScriptedResponse manifest;
    manifest.status = c.status;
    manifest.body = c.body;
    server.Route("/version.json", manifest);
    test::TempDir temp;
    const std::string url = server.Url("/version.json");
    auto found = RunUpdateCheck(url, temp / "update_debug.txt");

    EXPECT_EQ(found.has_value(), c.found) << c.what;
    if (found) {
      EXPECT_EQ(found->download_url, c.download_url) << c.what;
    }
    std::vector<std::string> want = {"--- CHECK START ---", "Requesting: " + url, ok_prefix + c.body};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    std::string trace = test::ReadFileBytes(temp / "update_debug.txt");
    EXPECT_EQ(Split(trace, '\n'), [&] {
      auto lines = want;
      lines.push_back("");  // every line ends with a line feed
      return lines;
    }()) << c.what;
    // A server's manifest is fetched with our user agent.
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "VelmoraVPN/2.0.2");
  }
}

TEST(UpdateCheck, ByteWiseComparison) {
  // 2.0.10 is smaller than 2.0.9 ('1' < '9'); 2.1 is greater than 2.0.9.
  struct Version {
    std::string latest;
    bool greater;
  };
  LoopbackHttpServer server;
  test::TempDir temp;
  for (const Version& v : {Version{"2.0.9", true}, Version{"2.1", true}, Version{"10.0", false},
                           Version{"2.0.2 ", true}, Version{"2.0.01", false}, Version{"3", true}}) {
    ScriptedResponse manifest;
    manifest.body = R"({"latest_version":")" + v.latest + R"("})";
    server.Route("/version.json", manifest);
    EXPECT_EQ(RunUpdateCheck(server.Url("/version.json"), temp / "t.txt").has_value(), v.greater) << v.latest;
  }
}

TEST(UpdateCheck, HttpFailuresAreTracedWithStatusAndText) {
  LoopbackHttpServer server;
  for (int status : {304, 500, 404}) {
    ScriptedResponse r;
    r.status = status;
    server.Route("/version.json", r);
    test::TempDir temp;
    EXPECT_FALSE(RunUpdateCheck(server.Url("/version.json"), temp / "u.txt"));
    auto lines = Split(test::ReadFileBytes(temp / "u.txt"), '\n');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "HTTP ERROR: " + std::to_string(status) + " | ");
  }
  test::TempDir temp;
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/version.json";
  EXPECT_FALSE(RunUpdateCheck(closed, temp / "u.txt"));
  auto lines = Split(test::ReadFileBytes(temp / "u.txt"), '\n');
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "HTTP ERROR: 0 | Не удалось подключиться");

  // The trace file is appended to, never replaced.
  EXPECT_FALSE(RunUpdateCheck(closed, temp / "u.txt"));
  EXPECT_EQ(Split(test::ReadFileBytes(temp / "u.txt"), '\n').size(), 7u);
}

TEST(UpdateCheck, OnlyWebLinksAreKeptForTheDialog) {
  struct Link {
    std::string url;
    std::string kept;
  };
  const Link links[] = {
      {"https://example.com/VelmoraVPN.exe", "https://example.com/VelmoraVPN.exe"},
      {"HTTP://example.com/x", "HTTP://example.com/x"},
      {"file:///C:/Windows/System32/cmd.exe", ""},
      {"C:\\Windows\\System32\\calc.exe", ""},
      {"ms-settings:privacy", ""},
      {"javascript:alert(1)", ""},
      {"https://", ""},
      {"", ""},
  };
  LoopbackHttpServer server;
  for (const Link& link : links) {
    ScriptedResponse manifest;
    nlohmann::json body = {{"latest_version", "9.9.9"}, {"download_url", link.url}, {"changelog", "notes"}};
    manifest.body = body.dump();
    server.Route("/version.json", manifest);
    test::TempDir temp;
    auto found = RunUpdateCheck(server.Url("/version.json"), temp / "u.txt");
    ASSERT_TRUE(found) << link.url;
    EXPECT_EQ(found->latest_version, "9.9.9");
    EXPECT_EQ(found->changelog, "notes");
    EXPECT_EQ(found->download_url, link.kept) << link.url;
    std::string trace = test::ReadFileBytes(temp / "u.txt");
    bool dropped_line = Contains(trace, "Download URL dropped");
    EXPECT_EQ(dropped_line, !link.url.empty() && link.kept.empty()) << link.url;
  }
}

TEST(UpdateCheck, TheWorkerPostsOneClosureOnlyForAnUpdate) {
  LoopbackHttpServer server;
  test::TempDir temp;
  struct Run {
    std::string manifest;
    size_t posted;
  };
  for (const Run& c : {Run{R"({"latest_version":"2.0.3","changelog":"c"})", 1}, Run{R"({"latest_version":"2.0.2"})", 0},
                       Run{"[]", 0}}) {
    ScriptedResponse manifest;
    manifest.body = c.manifest;
    server.Route("/version.json", manifest);
    auto queue = std::make_shared<UiQueue>();
    std::vector<UpdateInfo> applied;
    PostUpdateCheck(queue, [&](const UpdateInfo& info) { applied.push_back(info); }, server.Url("/version.json"),
                    temp / "u.txt");
    EXPECT_EQ(queue->Pending(), c.posted) << c.manifest;
    EXPECT_TRUE(applied.empty());  // nothing is applied off the interface thread
    queue->Drain();
    ASSERT_EQ(applied.size(), c.posted);
    if (c.posted == 1) {
      EXPECT_EQ(applied[0].latest_version, "2.0.3");
      EXPECT_EQ(applied[0].changelog, "c");
    }
  }
}

}  // namespace
}  // namespace velmora
