// Saves that cannot reach the disk are reported, never taken for success: import-to on a full
// 64 KiB file system and on a read-only one exits 1 with the system's reason and leaves the
// stored list as it was; links planted at temporary names are neither followed nor a reason to
// fail. The small file systems are tmpfs mounts in a private mount namespace of a child (as root,
// or as an ordinary user through a user namespace), so nothing outlives the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/servers_store.h"
#include "base/texts.h"
#include "support/core_fixtures.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Child exit codes of the sandbox's own steps (the CLI's code passes through otherwise).
constexpr int kNoNamespace = 120;
constexpr int kNoMount = 121;
constexpr int kNoSpawn = 122;

bool WriteAllTo(const char* path, const std::string& bytes, int flags) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

bool EnterMountNamespace() {
  if (::geteuid() == 0) return ::unshare(CLONE_NEWNS) == 0;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  WriteAllTo("/proc/self/setgroups", "deny", O_TRUNC);
  return WriteAllTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", O_TRUNC) &&
         WriteAllTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", O_TRUNC);
}

struct Sandbox {
  size_t size_bytes = 64 << 10;
  bool fill = false;       // take every free byte before the CLI runs
  bool read_only = false;  // remount read-only before the CLI runs
  std::string servers;     // servers.json's text beforehand (none when empty)
};

struct SandboxResult {
  int exit_code = -1;
  std::string out, err, servers_after;
};

// Runs velmora-cli with args (where "@DIR" stands for the sandbox directory) in a child that
// mounts a fresh tmpfs at a directory of its own; the servers.json it leaves is copied out.
SandboxResult RunInSandbox(const Sandbox& box, std::vector<std::string> args) {
  TempDir outside;
  const fs::path dir = outside / "data";
  fs::create_directory(dir);
  for (std::string& a : args) {
    if (a == "@DIR") a = dir.string();
  }
  const std::string cli = test::CliExecutable().string();
  const std::string out_file = (outside / "out").string(), err_file = (outside / "err").string();
  const std::string copy_file = (outside / "servers.after").string();
  const std::string servers_file = (dir / "servers.json").string(), filler = (dir / "filler").string();
  const std::string options = "size=" + std::to_string(box.size_bytes) + ",mode=0700";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cli.c_str()));
  args = test::WithRussianMessages(args);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    if (!EnterMountNamespace()) ::_exit(kNoNamespace);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ::_exit(kNoMount);
    }
    if (!box.servers.empty()) WriteAllTo(servers_file.c_str(), box.servers, O_TRUNC);
    if (box.fill) WriteAllTo(filler.c_str(), std::string(box.size_bytes, 'f'), O_TRUNC);
    if (box.read_only && ::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.c_str()) != 0) {
      ::_exit(kNoMount);
    }
    const pid_t run = ::fork();
    if (run == 0) {
      const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(kNoSpawn);
      ::execv(cli.c_str(), argv.data());
      ::_exit(kNoSpawn);
    }
    int status = 0;
    if (run < 0 || ::waitpid(run, &status, 0) != run || !WIFEXITED(status)) ::_exit(kNoSpawn);
    // Copy out what the CLI left (the mount ends with this process).
    const int in = ::open(servers_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
      std::string bytes;
      char buffer[4096];
      for (ssize_t n; (n = ::read(in, buffer, sizeof(buffer))) > 0;) bytes.append(buffer, static_cast<size_t>(n));
      ::close(in);
      WriteAllTo(copy_file.c_str(), bytes, O_TRUNC);
    }
    ::_exit(WEXITSTATUS(status));
  }
  SandboxResult result;
  if (child < 0) return result;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFileBytes(outside / "out");
  result.err = ReadFileBytes(outside / "err");
  if (fs::exists(outside / "servers.after")) result.servers_after = ReadFileBytes(outside / "servers.after");
  return result;
}

std::string OneNodeList() {
  StoredState s;
  Node n;
  n.name = "Old";
  n.url = "trojan://old@127.0.0.1:1#Old";
  n.source = "manual";
  s.nodes.push_back(n);
  return SerializeServers(s);
}

TEST(SaveFailure, ImportToAFullOrReadOnlyFileSystemExitsOneWithTheReason) {
  struct Case {
    const char* label;
    Sandbox box;
    const char* reason;
  };
  const std::string old_list = OneNodeList();
  const Case cases[] = {
      {"full 64 KiB tmpfs", Sandbox{64 << 10, true, false, old_list}, "No space left on device"},
      {"read-only file system", Sandbox{64 << 10, false, true, old_list}, "Read-only file system"},
  };
  for (const Case& c : cases) {
    const SandboxResult r =
        RunInSandbox(c.box, {"import-to", "--data-dir", "@DIR", "trojan://new@127.0.0.1:1#New"});
    if (r.exit_code == kNoNamespace || r.exit_code == kNoMount) {
      GTEST_SKIP() << "no private mount namespace with tmpfs here (exit " << r.exit_code << ")";
    }
    EXPECT_EQ(r.exit_code, 1) << c.label << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "") << c.label;  // no "Добавлено ключей" for a list that was not saved
    const std::string failed = Tr(TextId::CliSaveFailed, false);  // "could not save {0}: {1}"
    EXPECT_NE(r.err.find(failed.substr(0, failed.find("{0}"))), std::string::npos) << c.label << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.label << ": " << r.err;
    EXPECT_EQ(r.servers_after, old_list) << c.label;
  }
}

TEST(SaveFailure, TheSameImportWithRoomToSpareSucceeds) {
  // The sandbox itself is sound: with space and write access the import is saved.
  const SandboxResult r = RunInSandbox(Sandbox{1 << 20, false, false, OneNodeList()},
                                       {"import-to", "--data-dir", "@DIR", "trojan://new@127.0.0.1:1#New"});
  if (r.exit_code == kNoNamespace || r.exit_code == kNoMount) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Добавлено ключей: 1\n");
  EXPECT_EQ(ParseServersText(r.servers_after).nodes.size(), 2u);
}

TEST(SaveFailure, LinksPlantedAtTemporaryNamesAreNeverFollowed) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directory(data);
  WriteFileBytes(dir / "victim", "precious");
  // The single name older builds used, and the first names the import's own process will try:
  // the child waits on a pipe until the links are in place, then runs the CLI.
  fs::create_symlink(dir / "victim", data / "servers.json.tmp");
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const std::string cli = test::CliExecutable().string();
  const std::string data_text = data.string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(kNoSpawn);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(cli.c_str(), cli.c_str(), "--lang", "ru", "import-to", "--data-dir", data_text.c_str(), "trojan://new@127.0.0.1:1#New",
            static_cast<char*>(nullptr));
    ::_exit(kNoSpawn);
  }
  ::close(go[0]);
  for (int i = 0; i < 4; ++i) {
    fs::create_symlink(dir / "victim", data / ("servers.json.tmp." + std::to_string(child) + "." + std::to_string(i)));
  }
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes(dir / "victim"), "precious");
  const StoredState stored = LoadServers(data / "servers.json");
  ASSERT_EQ(stored.nodes.size(), 1u);
  EXPECT_EQ(stored.nodes[0].name, "New");
  EXPECT_FALSE(fs::is_symlink(data / "servers.json"));
}

}  // namespace
}  // namespace velmora
