// What velmora-cli reads from files and standard input: keys without the command line (-,
// --key-file), files with non-ASCII names, data files that are no regular files, and proxy
// backups that cannot be applied.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "app/servers_store.h"
#include "base/texts.h"
#include "platform/child_process.h"
#include "support/cli_session.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::RunCli;
using test::TempDir;

// Works on a copy, because make_preferred rewrites the path it is called on and p is const. The
// native separators matter because the result is pasted into a shell command line.
std::string Arg(const fs::path& p) { return fs::path(p).make_preferred().string(); }

// The tests look for the password as a marker: it has to appear in a printed config and must stay
// out of what connect prints. The part after # is the name that parse and ping show.
const std::string kKey = "trojan://secret-pass@127.0.0.1:1?sni=example.com#Node";
// Differs from kKey in scheme, port and name, so the two can be told apart in a list and neither
// counts as a repeat of the other.
const std::string kOtherKey = "vless://11111111-2222-3333-4444-555555555555@127.0.0.1:2?type=tcp#Other";

// The output of parse with the key as a word is the reference; the other two ways of giving the
// key must print exactly the same bytes.
TEST(KeyInput, StandardInputAndAKeyFileReadLikeTheWord) {
  TempDir dir;
  // The key has an empty line before it and spaces on both sides, so reading it must skip the
  // blank line and trim the rest.
  test::WriteFileBytes(dir / "key.txt", "\r\n  " + kKey + " \r\n");  // as an editor saves it
  // The quotes keep the shell from treating the ? in the key as a file name pattern.
  const std::string word = "\"" + kKey + "\"";
  const test::CliResult by_word = RunCli("parse " + word);
  ASSERT_EQ(by_word.exit_code, 0) << by_word.err;
  for (const std::string& args : {"parse - <" + Arg(dir / "key.txt"), "parse --key-file " + Arg(dir / "key.txt")}) {
    const test::CliResult r = RunCli(args);
    EXPECT_EQ(r.exit_code, 0) << args << ": " << r.err;
    EXPECT_EQ(r.out, by_word.out) << args;
  }
  const test::CliResult config_word = RunCli("config " + word + " --http-port 2000");
  const test::CliResult config_file = RunCli("config --key-file " + Arg(dir / "key.txt") + " --http-port 2000");
  EXPECT_EQ(config_file.exit_code, 0) << config_file.err;
  EXPECT_EQ(config_file.out, config_word.out);
  // Two empty outputs would also be equal; finding the password shows that a real config was
  // printed.
  EXPECT_NE(config_file.out.find("secret-pass"), std::string::npos);
}

TEST(KeyInput, PingTakesOneKeyPerLine) {
  TempDir dir;
  // The empty line between the keys must not count as a key: the expected output has two lines,
  // not three.
  test::WriteFileBytes(dir / "keys.txt", kKey + "\n\n" + kOtherKey + "\n");
  for (const std::string& args : {"ping --method tcp --key-file " + Arg(dir / "keys.txt"),
                                  "ping --method tcp - <" + Arg(dir / "keys.txt")}) {
    const test::CliResult r = RunCli(args);
    // A server that does not answer is a result, printed as -1, and not a failure of the command.
    EXPECT_EQ(r.exit_code, 0) << args << ": " << r.err;
    EXPECT_EQ(r.out, "Node\t-1\nOther\t-1\n") << args;  // nothing listens on ports 1 and 2
  }
}

TEST(KeyInput, ImportToTakesTheWholeTextFromStandardInputOrAFile) {
  TempDir dir;
  test::WriteFileBytes(dir / "keys.txt", kKey + "\n\n" + kOtherKey + "\n");
  // Numbers the data directories, data0 and data1. With a shared one, the second import would find
  // both keys already stored and add 0 instead of 2.
  int n = 0;
  for (const std::string& input : {"- <" + Arg(dir / "keys.txt"), "--key-file " + Arg(dir / "keys.txt")}) {
    const fs::path data = dir / ("data" + std::to_string(n++));
    fs::create_directories(data);
    // The store exists before the import with a setting but no nodes, so the two nodes counted
    // below can only come from this run.
    test::WriteFileBytes(data / "servers.json", R"({"settings":{"ping_method":"tcp"}})");
    const test::CliResult r = RunCli("import-to --data-dir " + Arg(data) + " " + input);
    EXPECT_EQ(r.exit_code, 0) << input << ": " << r.err;
    EXPECT_EQ(r.out, "Добавлено ключей: 2\n") << input;
    // Reads the file back with the application's own loader, so the count covers what was saved
    // and not just what was printed.
    EXPECT_EQ(LoadServers(data / "servers.json").nodes.size(), 2u) << input;
  }
  // A key file that is no regular file, or a second text beside it, is a fault of the command line.
  for (const std::string& args : {"--key-file " + Arg(dir.path()), "--key-file " + Arg(dir / "keys.txt") + " extra"}) {
    // data0 is left from the first pass above and already holds both keys. An import that runs and
    // adds nothing exits with 1, so 2 shows that the command line itself was refused.
    const test::CliResult r = RunCli("import-to --data-dir " + Arg(dir / "data0") + " " + args);
    EXPECT_EQ(r.exit_code, 2) << args << ": " << r.err;
  }
}

TEST(KeyInput, FaultsOfTheCommandLine) {
  TempDir dir;
  test::WriteFileBytes(dir / "blank.txt", " \n\n");
  const std::string file = Arg(dir / "key.txt");
  test::WriteFileBytes(dir / "key.txt", kKey);
  // The cases are a file that is missing, one with only white space, an option without its value,
  // a directory in place of a file, and two sources for one key in several pairings. The explicit
  // std::string is needed because a braced list in a range-for must have elements of one type.
  for (const std::string& args :
       {"parse --key-file " + Arg(dir / "missing.txt"), "parse --key-file " + Arg(dir / "blank.txt"),
        std::string("parse --key-file"), "parse - --key-file " + file, "parse \"" + kKey + "\" --key-file " + file,
        "config - \"" + kKey + "\" <" + file, "connect --key-file " + Arg(dir.path()),
        "ping --method tcp - \"" + kKey + "\" <" + file}) {
    const test::CliResult r = RunCli(args);
    EXPECT_EQ(r.exit_code, 2) << args << ": " << r.out << r.err;
    // Standard output stays empty on a fault, so a script that pipes it onward never receives half
    // a result.
    EXPECT_EQ(r.out, "") << args;
  }
}

TEST(KeyInput, ConnectReadsItsKeyFromAFile) {
  TempDir dir;
  test::WriteFileBytes(dir / "key.txt", kKey + "\n");
  // No core in the test's own core directory: the key was read, and the connect fails for the
  // core, not for the command line.
  test::CliSession cli({"connect", "--key-file", (dir / "key.txt").string(), "--data-dir", (dir / "data").string(),
                        "--core-dir", (dir / "core").string()});
  // The exit code and the full output are read only once the process has ended, hence an ASSERT
  // that stops the test here.
  ASSERT_TRUE(cli.WaitExit(30000));
  // 1 is a failed run; a key that could not be read would give 2, as in FaultsOfTheCommandLine.
  EXPECT_EQ(cli.ExitCode(), 1) << cli.Output();
  EXPECT_NE(cli.Output().find("\"kind\":\"Failed\""), std::string::npos) << cli.Output();
  // The message names the full path of the core, so the expected text is built with the platform's
  // executable suffix and in UTF-8, the encoding of the output.
  const std::string missing = "Не найден " + PathToUtf8(dir / "core" / ("xray" + platform::ExecutableSuffix())) + ".";
  EXPECT_NE(cli.Output().find("Ошибка подключения: " + missing), std::string::npos) << cli.Output();
  EXPECT_EQ(cli.Output().find("secret-pass"), std::string::npos) << cli.Output();
}

// The same file names, in Cyrillic, for every command that opens a file. The words go to the
// process as UTF-16 on Windows, so no code page stands between the test and the client.
TEST(NonAsciiNames, EveryCommandOpensFilesByTheirUtf8Name) {
  TempDir dir;
  // PathFromUtf8 is used because a path built straight from a narrow string is read in the
  // system's code page on Windows, which may not hold these letters.
  const fs::path sub = dir.path() / PathFromUtf8("подписка.txt");
  const fs::path settings = dir.path() / PathFromUtf8("настройки.json");
  const fs::path key = dir.path() / PathFromUtf8("ключ.txt");
  const fs::path output = dir.path() / PathFromUtf8("вывод.txt");
  const fs::path data = dir.path() / PathFromUtf8("данные");
  const fs::path store = dir.path() / PathFromUtf8("список.json");
  test::WriteFileBytes(sub, kKey + "\n");
  test::WriteFileBytes(settings, R"({"route":"global"})");
  test::WriteFileBytes(key, kKey);
  test::WriteFileBytes(output, "Failed to start: main: failed to load > infra/conf: vless without TLS\n");
  test::WriteFileBytes(store, R"({"sub_name":"Имя"})");
  // One command line and the evidence that it worked; the words are passed as a list, so the keys
  // need no shell quotes here.
  struct Run {
    std::vector<std::string> args;
    std::string part;  // a piece of what it prints when it read the file
  };
  // The order matters: nodes counts 1 only because import-to has just filled the same data
  // directory. The piece expected from config shows only that a config was printed, so the route
  // is checked separately after the loop.
  const Run runs[] = {
      {{"import", PathToUtf8(sub)}, "\"url\": \"" + kKey + "\""},
      {{"explain", PathToUtf8(output)}, "VLESS без TLS"},
      {{"config", kKey, "--settings", PathToUtf8(settings)}, "\"outbounds\""},
      {{"parse", "--key-file", PathToUtf8(key)}, "\"name\": \"Node\""},
      {{"store", "check", PathToUtf8(store)}, "\"sub_name\": \"Имя\""},
      {{"import-to", "--data-dir", PathToUtf8(data), kKey}, "Добавлено ключей: 1"},
      {{"nodes", "--data-dir", PathToUtf8(data)}, Message(TextId::CliNodesCount, 1).Ru()},
  };
  for (const Run& run : runs) {
    test::CliSession cli(run.args);
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.WaitExit(30000)) << run.args[0];
    EXPECT_EQ(cli.ExitCode(), 0) << run.args[0] << "\n" << cli.Output();
    EXPECT_NE(cli.Output().find(run.part), std::string::npos) << run.args[0] << "\n" << cli.Output();
  }
  // The route of the settings file was read, not the initial one.
  test::CliSession routed({"config", kKey, "--settings", PathToUtf8(settings)});
  ASSERT_TRUE(routed.WaitExit(30000));
  // An empty output would pass this too, but the same command line has already printed its
  // outbounds in the loop above.
  EXPECT_EQ(routed.Output().find("geosite:category-ru"), std::string::npos) << routed.Output();
  // The test never creates this directory itself, so import-to must have made it under the exact
  // Cyrillic name.
  EXPECT_TRUE(fs::is_regular_file(data / "servers.json"));
}

TEST(DataFilesCli, ADirectoryInTheFilesPlaceIsDamagedNotACrash) {
  TempDir dir;
  const fs::path data = dir / "data";
  // Makes servers.json itself a directory. The child keeps it from being empty and lets the test
  // recognise it after it has been moved aside.
  fs::create_directories(data / "servers.json" / "inside");
  fs::create_directories(dir / "settings.json");
  const test::CliResult nodes = RunCli("nodes --data-dir " + Arg(data));
  EXPECT_EQ(nodes.exit_code, 0) << nodes.err;
  EXPECT_NE(nodes.out.find(Message(TextId::CliNodesCount, 0).Ru()), std::string::npos) << nodes.out;
  // Unlike nodes, which only reports an empty list, an import has to write: the directory is moved
  // to servers.json.corrupt and a regular file takes its place.
  const test::CliResult imported = RunCli("import-to --data-dir " + Arg(data) + " \"" + kKey + "\"");
  EXPECT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(imported.out, "Добавлено ключей: 1\n");
  EXPECT_EQ(LoadServers(data / "servers.json").nodes.size(), 1u);
  EXPECT_TRUE(fs::is_directory(data / "servers.json.corrupt" / "inside"));  // kept for the user
  const test::CliResult config = RunCli("config \"" + kKey + "\" --settings " + Arg(dir / "settings.json"));
  // A settings file named on the command line is the user's input, so an unreadable one ends the
  // run with 2, while the damaged store above still gave 0.
  EXPECT_EQ(config.exit_code, 2);
  // The reason after the colon is the system's (a directory is no regular file).
  EXPECT_NE(config.err.find(Message(TextId::CliCannotReadWhy, Arg(dir / "settings.json"), "").Ru()), std::string::npos)
      << config.err;
}

TEST(DataFilesCli, ProxyRestoreReportsABackupItCannotApplyAndKeepsIt) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  // Well-formed JSON whose values cannot be used: the \n is a JSON escape that puts a line break
  // into the host, and 99999999999 is far above the highest port, 65535. The backup therefore has
  // to be rejected by its content, not by the parser.
  const std::string garbage = R"({"enable":1,"has_override":false,"has_server":true,"override":"",)"
                              R"("server":"evil\nhost:99999999999"})";
  for (const bool as_directory : {false, true}) {
    // Clears what the first round set aside, so the checks below see only this round's copy. In
    // the first round there is nothing to remove, which remove_all accepts.
    fs::remove_all(data / "proxy_backup.json.corrupt");
    if (as_directory) {
      fs::create_directories(data / "proxy_backup.json" / "inside");
    } else {
      test::WriteFileBytes(data / "proxy_backup.json", garbage);
    }
    const test::CliResult r = RunCli("proxy restore --data-dir " + Arg(data));
    EXPECT_EQ(r.exit_code, 1) << as_directory << ": " << r.err;
    // The two fields are separate facts: a backup was found, and it was not applied.
    EXPECT_EQ(r.out, "{\"backup\":true,\"restored\":false}\n") << as_directory;
    EXPECT_NE(r.err.find("не применима"), std::string::npos) << r.err;
    // The backup must leave its place, which also frees the name for the directory that the second
    // round creates.
    EXPECT_FALSE(fs::exists(data / "proxy_backup.json")) << as_directory;
    if (as_directory) {
      EXPECT_TRUE(fs::is_directory(data / "proxy_backup.json.corrupt" / "inside"));
    } else {
      // Compared byte for byte: the rejected backup is kept as it was, not rewritten from parsed
      // values.
      EXPECT_EQ(test::ReadFileBytes(data / "proxy_backup.json.corrupt"), garbage);
    }
  }
}

}  // namespace
}  // namespace velmora
