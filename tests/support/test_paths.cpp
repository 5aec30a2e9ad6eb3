// Paths and scratch folders shared by all test suites.
#include "support/test_paths.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace velmora::test {

// Supplies the tests with build-time paths, scratch folders, whole-file reads and writes, and a
// way to run the command-line client. RunCli ties these together: it redirects both output streams
// into files in its own TempDir, reads them back and returns them with the decoded exit code. The
// folder vanishes when RunCli returns, so the result carries copies of the text.
std::filesystem::path SourceDir() { return VELMORA_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return VELMORA_BINARY_DIR; }

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The random number and clock part separate processes, and the counter separates folders made
  // within one process, even in the same clock tick.
  path_ = std::filesystem::temp_directory_path() /
          ("velmora-test-" + std::to_string(rd()) + "-" + std::to_string(stamp % 1000000) + "-" +
           std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error code overloads keep filesystem failures from throwing out of the destructor.
  std::error_code ec;
  // Restore write permission first so a test that made a read-only folder can still clean up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A folder gets its permissions back here before increment tries to descend into it. Increment
    // then sets ec afresh, so one failed change does not stop the walk.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces earlier content; binary mode keeps "\n" from becoming "\r\n" on Windows.
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velmora::test

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace velmora::test {
namespace {

int DecodeExitStatus(int status) {
#ifdef _WIN32
  return status;  // the child's exit code
#else
  // Here std::system returns a wait status, not the code itself: on Linux, exit code 2 arrives as
  // 512. An end by signal becomes -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace

std::vector<std::string> RuAll(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& m : messages) out.push_back(m.Ru());
  return out;
}

CliResult RunCli(const std::string& args) {
  static std::atomic<unsigned> counter{0};
  TempDir scratch;
  const auto out = (scratch.path() / ("out" + std::to_string(counter++))).make_preferred();
  const auto err = (scratch.path() / "err").make_preferred();
  const auto cli = std::filesystem::path(VELMORA_CLI_PATH).make_preferred();
  // The tests read the tool's Russian messages unless they choose a language themselves.
  const std::string language = args.find("--lang") == std::string::npos ? "--lang ru " : "";
  const std::string command = cli.string() + " " + language + args + " >" + out.string() + " 2>" + err.string();
  CliResult result;
  errno = 0;
  const int status = std::system(command.c_str());
  const int system_errno = errno;
  result.exit_code = DecodeExitStatus(status);
  result.out = ReadFileBytes(out);
  result.err = ReadFileBytes(err);
  // -1: the shell itself could not be started; its reason is all there is to tell.
  if (status == -1) result.err += "std::system: errno " + std::to_string(system_errno) + " (" + std::strerror(system_errno) + ")";
  return result;
}

}  // namespace velmora::test
