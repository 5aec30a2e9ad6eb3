// The update check against a loopback manifest server: every outcome with its exact trace lines,
// the numeric version comparison, the trace's bound, and the rule that only web links reach the update dialog.
#include "net/update_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/texts.h"
#include "support/loopback_http.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedResponse;

// One row of the outcome table: the manifest to serve and what the check must return and trace for
// it. A row that names no download_url expects an empty link, which is read just when an update
// was found.
struct Case {
  const char* what;
  int status;
  std::string body;
  bool found;
  std::vector<std::string> tail;  // the trace lines after "HTTP OK. Body: ..." (or after the request line)
  std::string download_url = "";
};

// The rows are built around our own version 2.0.2. The third component of 2.0.20 is 20, which
// beats 2, so it is newer. The absent third component of 2.0 counts as 0, so it is older. A
// version that is missing or not a string reads as empty, while a body that is not a JSON object
// ends in a parse error with no comparison line.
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
    // Server and folder are new for each row: the request count below must be 1, and the trace
    // file is appended to, so a shared one would carry over the lines of earlier rows.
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
    // Three lines are common to every row, then come the row's own. The "array" row thus expects
    // four lines, and the whole file is compared, so a surplus line fails as much as a missing
    // one.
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
    // The assertion on the count stops the test before this index if no request arrived.
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "VelmoraVPN/2.0.2");
  }
}

// Compared as text, 2.0.10 and 10.0.0 would both sort below 2.0.2; by value they are newer.
// 2.0.3-beta is offered because 2.0.3 already beats 2.0.2, while 2.0.2-beta ranks below the
// release we have. The twenty nines exceed even an unsigned 64-bit integer and must be refused
// rather than wrap to some other number.
TEST(UpdateCheck, VersionsCompareByNumericComponents) {
  // Against our own 2.0.2: numbers by value, a pre-release below its release, junk never offered.
  struct Version {
    std::string latest;
    bool offered;
  };
  LoopbackHttpServer server;
  test::TempDir temp;
  for (const Version& v : {Version{"2.0.9", true}, Version{"2.0.10", true}, Version{"10.0.0", true}, Version{"2.1", true},
                           Version{"3", true}, Version{"2.0.3-beta", true}, Version{"2.0.2.1", true},
                           Version{"2.0.2+build7", false}, Version{"2.0.2 ", false}, Version{" 2.0.2\n", false},
                           Version{"2.0.2.0", false}, Version{"2.0.2-beta", false}, Version{"2.0.01", false},
                           Version{"2.0", false}, Version{"1.99.99", false}, Version{"v2.0.3", false},
                           Version{"99999999999999999999", false}, Version{"2..3", false}, Version{"2.0.3-", false},
                           Version{"2.0.3 beta", false}, Version{"3.x", false}, Version{"-3", false}}) {
    ScriptedResponse manifest;
    manifest.body = R"({"latest_version":")" + v.latest + R"("})";
    server.Route("/version.json", manifest);
    // All rows append to the same trace file, which does no harm as this test does not read it.
    EXPECT_EQ(RunUpdateCheck(server.Url("/version.json"), temp / "t.txt").has_value(), v.offered) << v.latest;
  }
  // The offered version is shown trimmed.
  server.Route("/version.json", [] {
    ScriptedResponse r;
    // In a raw string the \t stays a backslash and a letter, which is a valid JSON escape; the
    // parser turns it into the tab that must be trimmed.
    r.body = R"({"latest_version":" 2.0.3\t"})";
    return r;
  }());
  auto found = RunUpdateCheck(server.Url("/version.json"), temp / "t.txt");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->latest_version, "2.0.3");
}

TEST(UpdateCheck, PreReleasesRankAmongThemselves) {
  // The order tells how a stands against b, so kOlder means that a is the older one.
  struct Pair {
    const char* a;
    const char* b;
    VersionOrder order;
  };
  // Pre-release parts are compared one by one: numbers by value (beta.2 before beta.11), a number
  // before a word (alpha.1 before alpha.beta), and a shorter list before a longer one that starts
  // the same. A release beats its own pre-releases, and text that is no version gets its own
  // answer instead of counting as older.
  const Pair pairs[] = {
      {"1.0.0-alpha", "1.0.0-alpha.1", VersionOrder::kOlder}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", VersionOrder::kOlder},
      {"1.0.0-beta.2", "1.0.0-beta.11", VersionOrder::kOlder}, {"1.0.0-rc.1", "1.0.0", VersionOrder::kOlder},
      {"1.0.0-rc.1", "1.0.0-rc.1", VersionOrder::kSame},       {"1.0.0", "1.0.0-rc.1", VersionOrder::kNewer},
      {"1.0.0-beta", "1.0.0-alpha", VersionOrder::kNewer},     {"1.0", "1.0.0", VersionOrder::kSame},
      {"1.0.0", "v1.0.0", VersionOrder::kNotAVersion},         {"", "1.0.0", VersionOrder::kNotAVersion},
  };
  for (const Pair& p : pairs) EXPECT_EQ(CompareVersions(p.a, p.b), p.order) << p.a << " vs " << p.b;
  // Ten ones, 1111111111, would still fit a signed 32-bit integer, yet they are refused: the rule
  // is stricter than mere overflow.
  EXPECT_EQ(CompareVersions("1." + std::string(10, '1'), "1.0"), VersionOrder::kNotAVersion);  // a component too long
  // The text grows by two bytes a turn and stops at the first size above kMaxVersionBytes. Each
  // component is a plain 1, so no single component can be the reason for the refusal.
  std::string long_version = "1";
  while (long_version.size() <= kMaxVersionBytes) long_version += ".1";
  EXPECT_EQ(CompareVersions(long_version, "1.0"), VersionOrder::kNotAVersion);
}

// A status the server did send is traced as a number with nothing after the bar. When no answer
// came at all, the status is 0 and the text says why.
TEST(UpdateCheck, HttpFailuresAreTracedWithStatusAndText) {
  LoopbackHttpServer server;
  for (int status : {304, 500, 404}) {
    ScriptedResponse r;
    r.status = status;
    server.Route("/version.json", r);
    test::TempDir temp;
    EXPECT_FALSE(RunUpdateCheck(server.Url("/version.json"), temp / "u.txt"));
    auto lines = Split(test::ReadFileBytes(temp / "u.txt"), '\n');
    // Three traced lines plus the empty piece that Split yields after the last line feed.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "HTTP ERROR: " + std::to_string(status) + " | ");
  }
  test::TempDir temp;
  // Nothing listens on this port, so the connection itself fails.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/version.json";
  EXPECT_FALSE(RunUpdateCheck(closed, temp / "u.txt"));
  auto lines = Split(test::ReadFileBytes(temp / "u.txt"), '\n');
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "HTTP ERROR: 0 | " + Message(TextId::HttpCannotConnect).En());

  // The trace file is appended to, never replaced.
  EXPECT_FALSE(RunUpdateCheck(closed, temp / "u.txt"));
  // Two runs of three lines each, plus the empty piece at the end: 2 * 3 + 1 = 7.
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
    // Built as a JSON object and then dumped, so that the backslashes of the Windows path are
    // escaped; pasted into a literal they would break the manifest.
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
    // The note about a dropped link is due when there was a link and it was refused. A manifest
    // with an empty link has nothing to drop and must leave no note.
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
    // The closure refers to the local vector, so the queue must be drained before this turn of the
    // loop ends. The pending count is read right after the call, which requires the whole check to
    // be finished when PostUpdateCheck returns.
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

// Wraps a body as a server answer and leaves all other settings, the status among them, at their
// defaults.
ScriptedResponse Manifest(const std::string& body) {
  ScriptedResponse r;
  r.body = body;
  return r;
}

TEST(UpdateCheck, TheTraceIsPrivateNeverWrittenThroughALinkAndStaysSmall) {
  LoopbackHttpServer server;
  const std::string manifest = R"({"latest_version":"9.9.9","changelog":")" + std::string(100000, 'p') + R"("})";
  server.Route("/version.json", Manifest(manifest));
  const std::string url = server.Url("/version.json");
  test::TempDir temp;
  // The check has to create the missing folder itself, or there would be no trace to read below.
  const auto data_dir = temp / "data";  // not there yet
  const auto trace = UpdateTracePath(data_dir);
  EXPECT_EQ(trace, data_dir / "update_debug.txt");

  ASSERT_TRUE(RunUpdateCheck(url, trace));
  auto lines = Split(test::ReadFileBytes(trace), '\n');
  // Start, request, body, comparison and result make five lines, and the final line feed adds an
  // empty sixth piece.
  ASSERT_EQ(lines.size(), 6u);
  // The body line keeps the start of the body and says how long it was.
  EXPECT_TRUE(StartsWith(lines[2], "HTTP OK. Body: " + manifest.substr(0, 4096))) << lines[2].substr(0, 60);
  const std::string size_note = " [... " + std::to_string(manifest.size()) + " bytes]";
  // The manifest is 100041 bytes long, so the note " [... 100041 bytes]" takes 19. With the 15
  // bytes of the prefix and 4096 of the body the line must be 15 + 4096 + 19 = 4130 bytes.
  EXPECT_EQ(lines[2].size(), std::string("HTTP OK. Body: ").size() + 4096 + size_note.size()) << lines[2].substr(4000);
  // The size is tested first because the subtraction is unsigned: on a shorter line it would wrap
  // to a huge position and compare would throw.
  EXPECT_TRUE(lines[2].size() >= size_note.size() &&
              lines[2].compare(lines[2].size() - size_note.size(), size_note.size(), size_note) == 0)
      << lines[2].substr(lines[2].size() - 40);
  if (!test::IsWindowsBuild()) {
    auto perms = std::filesystem::status(trace).permissions();
    // The mask keeps the nine access bits; exactly read and write for the owner, 0600, may be set.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // A trace that has grown past its limit starts afresh.
  test::WriteFileBytes(trace, std::string(300 * 1024, 'o') + "\n");
  // The old content is over 300 KiB without a start line. Finding the start line at the very
  // beginning proves that the old text was discarded, not appended to.
  ASSERT_TRUE(RunUpdateCheck(url, trace));
  EXPECT_TRUE(StartsWith(test::ReadFileBytes(trace), "--- CHECK START ---\n"));
}

TEST(UpdateCheck, OneCheckTracesLittleMoreThanTheBodyExcerptWhateverTheManifestHolds) {
  // Each long value once in turn: the version, a dropped link, both; with a line feed that would
  // otherwise forge a trace line.
  const std::string huge(1 << 20, 'x');
  const std::string forged = "\n--- CHECK START ---\nUPDATE FOUND! Showing modal.";
  // Dumping escapes the line feeds, so the body line cannot be split by them. Once parsed, the
  // values hold real line feeds again, and those could split the comparison line or the
  // dropped-link line if written as they are.
  const nlohmann::json manifests[] = {
      {{"latest_version", "9." + huge + forged}},
      {{"latest_version", "9.9.9"}, {"download_url", "ftp://" + huge + forged}},
      {{"latest_version", huge}, {"download_url", huge}, {"changelog", huge}},
  };
  LoopbackHttpServer server;
  for (const nlohmann::json& body : manifests) {
    server.Route("/version.json", Manifest(body.dump()));
    test::TempDir temp;
    auto found = RunUpdateCheck(server.Url("/version.json"), temp / "u.txt");
    const std::string trace = test::ReadFileBytes(temp / "u.txt");
    // The limit covers the whole file: 4096 bytes for the body excerpt and 1024 for everything
    // else, 5120 in all, against values of 1048576 bytes each.
    EXPECT_LE(trace.size(), 4096u + 1024u) << body.dump().substr(0, 40);
    auto lines = Split(trace, '\n');
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "--- CHECK START ---"), 1);
    // Only a complete line counts here, so forged text inside a longer line is harmless. Whether
    // an update is offered is left open; the trace just has to agree with the result.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "UPDATE FOUND! Showing modal."), found ? 1 : 0);
    if (found) {
      EXPECT_LE(found->changelog.size(), kMaxChangelogBytes + 3);
    }
  }
}

TEST(UpdateCheck, ALinkPlantedAtTheTraceNameIsNotWrittenThrough) {
  LoopbackHttpServer server;
  server.Route("/version.json", Manifest(R"({"latest_version":"9.9.9"})"));
  test::TempDir temp;
  const auto target = temp / "elsewhere.txt";
  test::WriteFileBytes(target, "precious\n");
  const auto trace = UpdateTracePath(temp.path());
  // The link sits at the trace's own name and points to the other file, so a plain open for
  // appending would follow it and add to that file.
  if (!test::MakeFileLink(target, trace)) GTEST_SKIP() << "this system lets no test create a symbolic link";
  EXPECT_TRUE(RunUpdateCheck(server.Url("/version.json"), trace));  // the check itself runs the same
  EXPECT_EQ(test::ReadFileBytes(target), "precious\n");
}

TEST(UpdateCheck, ATraceFileThatCannotBeOpenedChangesNothingElse) {
  LoopbackHttpServer server;
  server.Route("/version.json", Manifest(R"({"latest_version":"9.9.9","download_url":"https://example.com/u"})"));
  test::TempDir temp;
  test::WriteFileBytes(temp / "file", "x");
  std::filesystem::create_directories(temp / "a directory");
  // Two ways to fail: the name is taken by a directory, or its parent is a regular file, so that
  // no folder can be created there.
  for (const auto& trace : {temp / "a directory", temp / "file" / "below a file.txt"}) {
    auto found = RunUpdateCheck(server.Url("/version.json"), trace);
    ASSERT_TRUE(found) << trace;
    EXPECT_EQ(found->latest_version, "9.9.9");
    EXPECT_EQ(found->download_url, "https://example.com/u");
  }
  // The check must not clear the obstacles out of its way to make room for a trace.
  EXPECT_TRUE(std::filesystem::is_directory(temp / "a directory"));
  EXPECT_EQ(test::ReadFileBytes(temp / "file"), "x");
}

TEST(UpdateCheck, ATricklingManifestServerEndsTheCheckWithinTwiceItsTimeOut) {
  LoopbackHttpServer server;
  // JSON allows blanks after the object, so the manifest would be valid if it arrived in full; the
  // slow delivery alone makes the check fail.
  ScriptedResponse trickle = Manifest(R"({"latest_version":"9.9.9"})" + std::string(100000, ' '));
  trickle.trickle_ms = 30;
  server.Route("/version.json", trickle);
  test::TempDir temp;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunUpdateCheck(server.Url("/version.json"), temp / "u.txt", 400));
  double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // With a time-out of 400 ms the whole check is cut off at 800 ms. The lower bound allows 50 ms
  // for timer inaccuracy, the upper one 2500 ms for a busy machine.
  EXPECT_GE(took, 800 - 50);
  EXPECT_LT(took, 800 + 2500);
  auto lines = Split(test::ReadFileBytes(temp / "u.txt"), '\n');
  ASSERT_EQ(lines.size(), 4u);
  // A transfer cut off by time is traced with status 0, like a connection that was never made; the
  // text tells the two apart.
  EXPECT_EQ(lines[2], "HTTP ERROR: 0 | " + Message(TextId::HttpTimeout).En());
}

}  // namespace
}  // namespace velmora
