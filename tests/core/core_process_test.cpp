// The core process runner against the stand-in core: command lines, line splitting, start and
// stop with everything the core started, the configuration test and its time-out, port helpers.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/core_process.h"
#include "core/local_ports.h"
#include "platform/child_process.h"
#include "platform/tcp_socket.h"
#include "support/core_fixtures.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::MakeFakeCore;
using test::TempDir;
using test::WaitUntil;

// Collects a core's lines while the test polls for them; the mutex lets the callback and the
// polling run on different threads.
struct LineSink {
  std::mutex mutex;
  std::vector<std::string> lines;
  CoreLineCallback Callback() {
    // The callback holds a bare pointer to the sink, so the sink has to outlive the process that
    // calls it. The tests declare the sink before the CoreProcess, which is therefore destroyed
    // first.
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while further lines arrive.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

long ReadPid(const std::filesystem::path& file) {
  std::string text = test::ReadFileBytes(file);
  // An empty file gives 0, which the waiting loops read as "no process id yet". Text that does not
  // start with a number makes std::stol throw.
  return text.empty() ? 0 : std::stol(text);
}

TEST(CoreCommandLine, QuotesBothPathsAndPutsTestBeforeConfig) {
  // The program path has no space and is quoted all the same, so quoting does not depend on the
  // path's content.
  EXPECT_EQ(BuildCoreCommandLine(L"C:\\app\\core\\xray.exe", L"C:\\data dir\\config.json", false),
            L"\"C:\\app\\core\\xray.exe\" run -c \"C:\\data dir\\config.json\"");
  EXPECT_EQ(BuildCoreCommandLine(L"C:\\app\\core\\xray.exe", L"C:\\d\\capability_check.json", true),
            L"\"C:\\app\\core\\xray.exe\" run -test -c \"C:\\d\\capability_check.json\"");
  // The argument list leaves out the program and carries the path without quotes, since each
  // element is already a separate argument.
  EXPECT_EQ(CoreArguments("/d/config.json", true), (std::vector<std::string>{"run", "-test", "-c", "/d/config.json"}));
  EXPECT_EQ(CoreArguments("/d/config.json", false), (std::vector<std::string>{"run", "-c", "/d/config.json"}));
}

TEST(CoreLineSplitter, StripsLineEndsDropsBlankLinesAndKeepsTheUnterminatedTail) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> expected;
  };
  // Chunk borders mean nothing: "spl", "it li", "ne\nsecond\n" give two lines, and a "\r" at the
  // end of one chunk is still stripped when its "\n" opens the next. Spaces and "\r" are removed
  // from the end of a finished line, while leading spaces stay. In the last case the cap is
  // reached twice, and the five bytes left over come out at the newline.
  const std::vector<Case> cases = {
      {{"first\r\n  \r\nlast"}, {"first", "last"}},
      {{"  lead kept \r \r\n"}, {"  lead kept"}},
      {{"spl", "it li", "ne\nsecond\n"}, {"split line", "second"}},
      {{"a\r", "\nb\n\n\n"}, {"a", "b"}},
      {{"tail with spaces  "}, {"tail with spaces  "}},  // the last piece passes unchanged
      {{""}, {}},
      // A line that never ends is passed on in pieces of the cap, not kept whole.
      {{std::string(kMaxCoreLineBytes, 'a'), std::string(kMaxCoreLineBytes + 5, 'b'), "\n"},
       {std::string(kMaxCoreLineBytes, 'a'), std::string(kMaxCoreLineBytes, 'b'), "bbbbb"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    CoreLineCallback cb = [&got](const std::string& line) { got.push_back(line); };
    // The splitter carries an unfinished line from one Feed to the next, so each case gets a new
    // one.
    CoreLineSplitter splitter;
    for (const std::string& chunk : c.chunks) splitter.Feed(chunk, cb);
    // Finish hands over what no newline has ended; without it "last" in the first case would be
    // lost.
    splitter.Finish(cb);
    EXPECT_EQ(got, c.expected) << "first chunk: " << c.chunks[0];
  }
}

TEST(CoreProcess, DeliversTheCoresOutputLinesThroughThePipe) {
  TempDir dir;
  // The text after the behaviour's first line is what the core prints: a line ended by "\r\n", a
  // blank one and one with no line end.
  auto core = MakeFakeCore(dir.path(), "print\nfirst\r\n  \r\nlast line");
  test::WriteFileBytes(dir / "config.json", "{}");
  LineSink sink;
  CoreProcess process;
  Message error;
  ASSERT_TRUE(process.Start(core, dir / "config.json", false, sink.Callback(), error)) << error.En();
  // Two lines are enough to wait for, as the blank one is dropped and the last is delivered
  // although nothing terminates it.
  EXPECT_TRUE(WaitUntil([&] { return sink.Lines().size() >= 2; }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return !process.IsRunning(); }, 10000));
  process.Stop();
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"first", "last line"}));
}

TEST(CoreProcess, RunsInTheCoresDirectoryAndStopEndsWhatItStarted) {
  TempDir dir;
  auto core = MakeFakeCore(dir.path(), "spawn_child");
  // The process id spreads the starting port over 30000 to 49999, so test programs running side by
  // side tend to start apart: id 41234 gives 31234. The 0 excludes no port.
  int port = FindFreeLocalPort(30000 + static_cast<int>(platform::CurrentProcessId() % 20000), 0);
  test::WriteFileBytes(dir / "config.json",
                       "{\"inbounds\":[{\"protocol\":\"http\",\"listen\":\"127.0.0.1\",\"port\":" +
                           std::to_string(port) + "}]}");
  CoreProcess process;
  Message error;
  // A null callback is accepted when nobody wants the output.
  ASSERT_TRUE(process.Start(core, dir / "config.json", false, nullptr, error)) << error.En();
  const auto child_pid_file = core.parent_path() / "child.pid";
  ASSERT_TRUE(WaitUntil([&] { return ReadPid(child_pid_file) > 0; }, 10000));
  // core.pid and child.pid were written relative to the core's own directory.
  long core_pid = ReadPid(core.parent_path() / "core.pid");
  long child_pid = ReadPid(child_pid_file);
  // The id the core wrote about itself equals the one CoreProcess reports, so no process in
  // between is being tracked.
  EXPECT_EQ(core_pid, process.ProcessId());
  EXPECT_TRUE(process.IsRunning());
  EXPECT_TRUE(WaitUntil([&] { return CanConnectLocal(port, 50); }, 10000));
  // The child has to be alive before Stop, or its absence afterwards would prove nothing.
  EXPECT_TRUE(platform::ProcessAlive(child_pid));
  process.Stop();
  EXPECT_FALSE(process.IsRunning());
  // Both ids were read before Stop and are checked against the system, because IsRunning speaks
  // for the core alone.
  EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessAlive(core_pid) && !platform::ProcessAlive(child_pid); }, 2000));
  process.Stop();  // a second Stop on the emptied object does nothing
}

// A core that starts a process and then exits by itself, in a run and in a configuration test:
// the process it left behind ends with it, before anybody stops the core.
TEST(CoreProcess, WhatACoreLeavesBehindWhenItExitsByItselfEndsWithIt) {
  for (const bool config_test : {false, true}) {
    SCOPED_TRACE(config_test ? "configuration test" : "run");
    TempDir dir;
    auto core = MakeFakeCore(dir.path(), "leave_child");
    test::WriteFileBytes(dir / "config.json", "{}");
    CoreProcess process;
    std::string output;
    ASSERT_TRUE(test::RunCoreToItsEnd(core, dir / "config.json", config_test, process, output)) << output;
    const long left = ReadPid(core.parent_path() / "child.pid");
    // Without this check a missing id would be 0, and the wait below would not be looking at the
    // child at all.
    ASSERT_GT(left, 0);
    // The CoreProcess is still in scope here, so its destruction cannot be what ended the child.
    EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessAlive(left); }, 3000)) << "pid " << left;
  }
}

TEST(CoreProcess, StartWhileRunningEndsTheOldCoreFirst) {
  TempDir dir;
  auto core = MakeFakeCore(dir.path(), "no_port");
  test::WriteFileBytes(dir / "config.json", "{}");
  CoreProcess process;
  Message error;
  ASSERT_TRUE(process.Start(core, dir / "config.json", false, nullptr, error)) << error.En();
  long first = process.ProcessId();
  // The second start is a configuration test, so replacing a running core works across the two
  // modes.
  ASSERT_TRUE(process.Start(core, dir / "config.json", true, nullptr, error)) << error.En();
  EXPECT_NE(process.ProcessId(), first);
  // There is no waiting here: the old core must be gone by the time Start returns.
  EXPECT_FALSE(platform::ProcessAlive(first));
  EXPECT_TRUE(process.IsRunning());
}

TEST(CoreProcess, ACoreThatExitsByItselfIsNoLongerRunning) {
  TempDir dir;
  auto core = MakeFakeCore(dir.path(), "exit_at_start");
  test::WriteFileBytes(dir / "config.json", "{}");
  LineSink sink;
  CoreProcess process;
  Message error;
  // Start succeeds once the process exists, even if the core gives up at once; the early end shows
  // in IsRunning and the reason in the output lines.
  ASSERT_TRUE(process.Start(core, dir / "config.json", false, sink.Callback(), error)) << error.En();
  EXPECT_TRUE(WaitUntil([&] { return !process.IsRunning(); }, 10000));
  process.Stop();
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"Failed to start: fixture exits at once"}));
}

TEST(CoreProcess, TheCoreInheritsNoHandleButItsPipe) {
  // An inheritable handle that another part of the program holds open while a core starts.
  test::InheritablePipe unrelated;
  ASSERT_TRUE(unrelated.Valid());
  TempDir dir;
  auto core = MakeFakeCore(dir.path(), "no_port");
  test::WriteFileBytes(dir / "config.json", "{}");
  CoreProcess process;
  Message error;
  ASSERT_TRUE(process.Start(core, dir / "config.json", false, nullptr, error)) << error.En();
  // Wait until the core is up and has written its id, so that the check below meets a running core
  // and not one still being started.
  ASSERT_TRUE(WaitUntil([&] { return ReadPid(core.parent_path() / "core.pid") > 0; }, 10000));
  // This closes the test's own copy of the write end. A copy inherited by the core would keep the
  // pipe open, and the read end would not see it close.
  unrelated.CloseWriteEnd();
  // With the core still running, nobody holds the write end any more.
  EXPECT_TRUE(unrelated.ReadEndClosedWithin(5000));
  // Had the core exited, its handles would have closed with it and the check above would pass for
  // the wrong reason.
  EXPECT_TRUE(process.IsRunning());
}

TEST(CoreProcess, WithoutAStandardInputOfOursTheCoreReadsAnEmptyOne) {
  TempDir dir;
  auto core = MakeFakeCore(dir.path(), "stdin");
  test::WriteFileBytes(dir / "config.json", "{}");
  test::NoStandardInput no_input;  // as in the windowed client, which has no console
  LineSink sink;
  CoreProcess process;
  Message error;
  ASSERT_TRUE(process.Start(core, dir / "config.json", false, sink.Callback(), error)) << error.En();
  EXPECT_TRUE(WaitUntil([&] { return !process.IsRunning(); }, 10000));
  process.Stop();
  // The core gets an immediate end of input instead of waiting for data or failing to read.
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"stdin: eof"}));
}

TEST(CoreProcess, ACoreThatCouldNotBeTiedRunsAndSaysWhy) {
  TempDir dir;
  auto core = MakeFakeCore(dir.path(), "no_port");
  test::WriteFileBytes(dir / "config.json", "{}");
  CoreProcess process;
  Message error;
  ASSERT_TRUE(process.Start(core, dir / "config.json", false, nullptr, error)) << error.En();
  EXPECT_EQ(process.TieProblem(), "");
  // The switch acts outside this CoreProcess, so it is turned back right after Start and before
  // the ASSERT, which could leave the test early and let it reach later tests. The result is kept
  // in a variable for that reason.
  platform::FailTiesForTesting(true);
  const bool started = process.Start(core, dir / "config.json", false, nullptr, error);
  platform::FailTiesForTesting(false);
  ASSERT_TRUE(started) << error.En();
  // The wording of the problem is left open; what must be present is the part that gives an error
  // code.
  EXPECT_NE(process.TieProblem().Ru().find(" (код "), std::string::npos) << process.TieProblem().Ru();
  EXPECT_TRUE(process.IsRunning());
  // The id is taken before Stop so that the process can still be looked up afterwards.
  long pid = process.ProcessId();
  process.Stop();  // an untied core is still ended by Stop
  EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessAlive(pid); }, 5000));
  // Stop also clears the problem, so it does not linger on an object that has no core.
  EXPECT_EQ(process.TieProblem(), "");
}

TEST(CoreProcess, MissingCoreFailsWithTheSystemsFileNotFoundCode) {
  TempDir dir;
  CoreProcess process;
  Message error;
  EXPECT_FALSE(process.Start(dir / "core" / "xray", dir / "config.json", false, nullptr, error));
  // The number 2 means a missing file both as ERROR_FILE_NOT_FOUND on Windows and as ENOENT on
  // POSIX systems. The message says "xray.exe" although the path given here ends in "xray".
  EXPECT_EQ(error, Message(TextId::ExecutableStartFailed, "xray.exe", 2));
  EXPECT_EQ(error.Ru(), Message(TextId::ExecutableStartFailed, "xray.exe", 2).Ru());
  EXPECT_FALSE(process.IsRunning());
}

TEST(CoreTest, VerdictAndOutputFollowTheExitCode) {
  struct Case {
    std::string behaviour;
    std::string config;
    bool ok;
    std::string output;
  };
  // Valid JSON passes, broken JSON is refused, and a core that fails the test with several lines
  // has all of them returned, final newline included.
  const std::vector<Case> cases = {
      {"good", "{}", true, "Configuration OK.\n"},
      {"good", "{not json", false, "Failed to start: main: failed to load config files > invalid JSON\n"},
      {"fail_test\nline one\nFailed to start: x > y\n", "{}", false, "line one\nFailed to start: x > y\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto core = MakeFakeCore(dir.path(), c.behaviour);
    test::WriteFileBytes(dir / "config.json", c.config);
    std::string output;
    // No case expects NotStarted, so an outcome that Test forgot to set would show up.
    CoreTestOutcome outcome = CoreTestOutcome::NotStarted;
    // The namespace is spelled out because inside a TEST body plain Test means the GoogleTest base
    // class.
    EXPECT_EQ(velmora::Test(core, dir / "config.json", output, &outcome), c.ok) << c.behaviour;
    EXPECT_EQ(output, c.output) << c.behaviour;
    EXPECT_EQ(outcome, c.ok ? CoreTestOutcome::Passed : CoreTestOutcome::Refused) << c.behaviour;
  }
}

TEST(CoreTest, MissingCoreReportsTheSpawnError) {
  TempDir dir;
  // The output and the outcome start with misleading values, to show that a failed start
  // overwrites both.
  std::string output = "left over";
  CoreTestOutcome outcome = CoreTestOutcome::Passed;
  Message why;
  EXPECT_FALSE(velmora::Test(dir / "core" / ("xray" + platform::ExecutableSuffix()), dir / "config.json", output,
                             &outcome, &why));
  EXPECT_EQ(outcome, CoreTestOutcome::NotStarted);  // our side, not the node's
  // The reason is a Message for the caller's language; nothing of it poses as the core's output.
  EXPECT_EQ(output, "");
  EXPECT_EQ(why, Message(TextId::ExecutableStartFailed, "xray.exe", 2));
  // For NotStarted the explanation comes from the Message, as there is no output to read.
  EXPECT_EQ(ExplainTestFailure(output, outcome, why).En(), "Could not start xray.exe (code 2)");
  // For Refused the core's output decides. The Message still holds the start error here and must
  // not leak into the text.
  EXPECT_EQ(ExplainTestFailure("Failed to start: x > y\n", CoreTestOutcome::Refused, why),
            ExplainCoreError("Failed to start: x > y\n"));
}

TEST(CoreTest, ATestWellInsideEightSecondsIsWaitedFor) {
  TempDir dir;
  auto core = MakeFakeCore(dir.path(), "slow_test 4000");
  test::WriteFileBytes(dir / "config.json", "{}");
  std::string output;
  // The outcome and reason arguments are optional; a caller that needs just the verdict and the
  // output leaves them out.
  EXPECT_TRUE(velmora::Test(core, dir / "config.json", output)) << output;
  EXPECT_EQ(output, "Configuration OK.\n");
}

TEST(CoreTest, AHungTestIsKilledAfterEightSecondsWithTheMarker) {
  TempDir dir;
  auto core = MakeFakeCore(dir.path(), "hang_test");
  test::WriteFileBytes(dir / "config.json", "{}");
  std::string output;
  // A steady clock is used so that a change of the system time cannot distort the measured wait.
  auto start = std::chrono::steady_clock::now();
  CoreTestOutcome outcome = CoreTestOutcome::Passed;
  EXPECT_FALSE(velmora::Test(core, dir / "config.json", output, &outcome));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The lower bound allows 100 ms of timer inaccuracy under eight seconds; the upper one leaves a
  // slow machine time to end the core.
  EXPECT_GE(took, 7900);
  EXPECT_LT(took, 20000);
  // What the core printed before it was killed is kept, and the marker follows it.
  EXPECT_EQ(output, std::string("testing...\n") + kCoreTestTimeoutMarker);
  EXPECT_EQ(outcome, CoreTestOutcome::TimedOut);
}

// A block of `count` consecutive loopback ports that are all free now, held by listeners on
// all but the first when `hold` is set.
int FreeBlock(int count) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Candidates lie between 20000 and 49999. With process id 1000 the first is 27000 (37000 %
    // 30000 = 7000) and the next 27131, so a block that is partly in use is left behind in one
    // step.
    int base = 20000 + static_cast<int>((platform::CurrentProcessId() * 37 + attempt * 131) % 30000);
    bool all = true;
    // The loop ends at the first port in use, since one is enough to reject the block.
    for (int p = base; p < base + count && all; ++p) all = IsLocalPortFree(p);
    if (all) return base;
  }
  // 0 tells the caller that 200 attempts found no block; it cannot be mistaken for a base, which
  // is at least 20000.
  return 0;
}

TEST(LocalPorts, SearchSkipsTakenAndExcludedPortsThenFallsBackToTheSystem) {
  int base = FreeBlock(31);
  ASSERT_NE(base, 0);
  EXPECT_EQ(FindFreeLocalPort(base, 0), base);
  // The excluded port is passed over even though it is free.
  EXPECT_EQ(FindFreeLocalPort(base, base), base + 1);
  {
    // The inner block limits the listener's life, so the base port is free again for the last part
    // of the test.
    platform::TcpListener taken;
    ASSERT_TRUE(taken.Listen(base));
    EXPECT_FALSE(IsLocalPortFree(base));
    // The base is taken and base + 1 excluded, so the search has to step over two ports for two
    // different reasons.
    EXPECT_EQ(FindFreeLocalPort(base, base + 1), base + 2);
  }
  // Every port but the excluded start port taken: the search tries only the 29 above it.
  std::vector<std::unique_ptr<platform::TcpListener>> held;
  for (int p = base + 1; p < base + kPortSearchCount; ++p) {
    // The listeners stay in the vector until the test ends, which keeps their ports occupied
    // during the search.
    held.push_back(std::make_unique<platform::TcpListener>());
    ASSERT_TRUE(held.back()->Listen(p)) << p;
  }
  int chosen = FindFreeLocalPort(base, base);
  EXPECT_GT(chosen, 0);
  // With nothing usable in the searched range, the port must come from outside it.
  EXPECT_TRUE(chosen < base || chosen >= base + kPortSearchCount) << chosen;
}

TEST(LocalPorts, CanConnectLocalTellsAListenerFromARefusal) {
  platform::TcpListener listener;
  // Port 0 lets the system pick a free one, and Port() then tells which.
  ASSERT_TRUE(listener.Listen(0));
  EXPECT_TRUE(CanConnectLocal(listener.Port(), 500));
  // The number is saved before Close, so the second attempt goes to the same port with nobody
  // listening.
  int unused = listener.Port();
  listener.Close();
  EXPECT_FALSE(CanConnectLocal(unused, 500));
}

}  // namespace
}  // namespace velmora
