// Data files that are no regular files on Linux (a FIFO, a link to /dev/zero, a socket) are
// damaged: reading them neither blocks nor fills memory, the store starts clean and sets them
// aside before its first save, and the command line's readers answer at once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "app/servers_store.h"
#include "base/texts.h"
#include "platform/file_io.h"
#include "support/cli_session.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

enum class Kind { Fifo, DevZeroLink, Socket };

// Makes the special file; false when the system refuses (then the case is skipped).
bool Make(Kind kind, const fs::path& path) {
  switch (kind) {
    case Kind::Fifo: return ::mkfifo(path.c_str(), 0600) == 0;
    case Kind::DevZeroLink: fs::create_symlink("/dev/zero", path); return true;
    case Kind::Socket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      if (path.string().size() >= sizeof(a.sun_path)) return false;
      std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
      const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
      ::close(fd);
      return ok;
    }
  }
  return false;
}

const struct {
  Kind kind;
  const char* label;
} kKinds[] = {{Kind::Fifo, "FIFO"}, {Kind::DevZeroLink, "link to /dev/zero"}, {Kind::Socket, "socket"}};

TEST(SpecialFiles, AreDamagedAndSetAsideBeforeTheFirstSave) {
  for (const auto& k : kKinds) {
    TempDir dir;
    const fs::path file = dir / "servers.json";
    ASSERT_TRUE(Make(k.kind, file)) << k.label;
    std::string out;
    platform::FileError error;
    EXPECT_EQ(platform::ReadRegularFile(file, 1 << 20, out, &error), platform::ReadStatus::Damaged) << k.label;
    EXPECT_EQ(error.kind, platform::FileError::Kind::kNotRegularFile) << k.label;

    ServersStore store(file);
    EXPECT_EQ(store.Load(), StoredState{}) << k.label;
    StoredState next;
    next.sub_name = "fresh";
    EventLog log;
    ASSERT_TRUE(store.Save(next, log)) << k.label << "\n" << log.JoinedText(false);
    EXPECT_EQ(LoadServers(file), next) << k.label;
    // The thing that stood there is kept as it was, under the damaged file's name.
    const fs::file_status aside = fs::symlink_status(dir / "servers.json.corrupt");
    EXPECT_TRUE(k.kind == Kind::DevZeroLink ? fs::is_symlink(aside)
                : k.kind == Kind::Fifo      ? fs::is_fifo(aside)
                                            : fs::is_socket(aside))
        << k.label;
  }
}

TEST(SpecialFiles, CommandsAnswerAtOnceInsteadOfHangingOrFillingMemory) {
  for (const auto& k : kKinds) {
    TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directory(data);
    ASSERT_TRUE(Make(k.kind, data / "servers.json")) << k.label;
    ASSERT_TRUE(Make(k.kind, dir / "settings.json")) << k.label;
    struct Run {
      std::vector<std::string> args;
      int exit_code;
      std::string line;
    };
    const Run runs[] = {
        {{"nodes", "--data-dir", data.string()}, 0, Message(TextId::CliNodesCount, 0).Ru()},
        {{"store", "check", (data / "servers.json").string()}, 0, "  \"expire\": \"НЕТ ПОДПИСКИ\","},
        {{"config", "trojan://p@127.0.0.1:1#x", "--settings", (dir / "settings.json").string()},
         2,
         Message(TextId::CliCannotReadWhy, (dir / "settings.json").string(), "").Ru()},
        {{"import-to", "--data-dir", data.string(), "trojan://p@127.0.0.1:1#x"}, 0, "Добавлено ключей: 1"},
    };
    for (const Run& run : runs) {
      test::CliSession cli(run.args);
      ASSERT_TRUE(cli.Started());
      ASSERT_TRUE(cli.WaitExit(30000)) << k.label << ": " << run.args[0] << " hangs";
      EXPECT_EQ(cli.ExitCode(), run.exit_code) << k.label << ": " << run.args[0] << "\n" << cli.Output();
      EXPECT_NE(cli.Output().find(run.line), std::string::npos) << k.label << ": " << run.args[0] << "\n" << cli.Output();
    }
    EXPECT_EQ(LoadServers(data / "servers.json").nodes.size(), 1u) << k.label;
  }
}

}  // namespace
}  // namespace velmora
