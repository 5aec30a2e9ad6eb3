// Where the tests find the source tree, the build tree and a scratch folder of their own.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "base/texts.h"

namespace velmora::test {

std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

// A fresh, empty directory under the system temp folder, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace velmora::test

namespace velmora::test {

// Runs velmora-cli with the given arguments (words without spaces or quotes), standard output
// and error captured; returns the exit code.
struct CliResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
CliResult RunCli(const std::string& args);

// Each Message as the Russian interface shows it.
std::vector<std::string> RuAll(const std::vector<Message>& messages);

}  // namespace velmora::test
