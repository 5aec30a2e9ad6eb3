// velmora-cli: the client's core without a window, as a user tool and a black-box test surface.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "base/system_texts.h"
#include "base/path_text.h"
#include "cli/command.h"
#include "base/text.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/http_transport.h"
#include "platform/paths.h"
#include "version.h"

namespace velmora::cli {

// Keeps the table of subcommands and the input, option and message helpers they share, and holds
// the tool's entry point. Static initialisers fill the table before main runs; it sits inside a
// function so that the first registration constructs it, whatever order the source files
// initialise in. main then settles the message language, strips that option and hands the words
// after the command's name to the matching handler, whose result becomes the exit code.
static std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

bool RegisterCommand(Command command) {
  Registry().push_back(std::move(command));
  return true;
}

const std::vector<Command>& Commands() { return Registry(); }

namespace {
bool g_english = true;
}  // namespace

bool English() { return g_english; }
void SetLanguage(bool english) { g_english = english; }
std::string Say(const Message& message) { return message.Render(g_english); }

// A case-sensitive prefix test: "ru_RU.UTF-8" passes, "RU" does not.
bool LocaleIsRussian(const std::string& value) { return value.size() >= 2 && value.compare(0, 2, "ru") == 0; }

// The environment's message language, as the C library picks it: the first set of LC_ALL,
// LC_MESSAGES and LANG.
static bool EnvironmentIsRussian() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, but the first non-empty one decides: LC_ALL=C gives
    // English even when LANG is ru_RU.UTF-8.
    if (value != nullptr && *value != '\0') return LocaleIsRussian(value);
  }
  return false;
}

std::filesystem::path DataDirOrDefault(const std::string& data_dir_text) {
  return data_dir_text.empty() ? platform::UserDataDir(platform::ExecutableDir()) : PathFromUtf8(data_dir_text);
}

int UsageError(const Message& message) {
  std::cerr << "velmora-cli: " << Say(message) << "\n";
  return kExitUsage;
}

int UsageLine(const std::string& synopsis) { return UsageError(Message(TextId::CliUsage, synopsis)); }

Message CannotRead(const std::string& path) {
  if (path.empty() || path == "-") return Message(TextId::CliCannotReadStdin);
  return Message(TextId::CliCannotRead, path);
}

constexpr size_t kMaxInputBytes = 64u << 20;

// Everything a stream holds, up to the cap; false when it is larger or fails.
static bool ReadStream(std::istream& in, std::string& out) {
  out.clear();
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof(buffer));
    const auto got = static_cast<size_t>(in.gcount());
    // Tested before appending, so out never grows past the cap; a stream of exactly 64 MiB still
    // passes.
    if (out.size() + got > kMaxInputBytes) return false;
    // The last, short read ends the loop but still delivers bytes, so they are appended before the
    // stream's state is looked at again.
    out.append(buffer, got);
  }
  // Reaching the end also sets the fail bit; only the bad bit means a real read error.
  return !in.bad();
}

bool ReadInput(const std::string& path, std::string& out) {
  if (path.empty() || path == "-") return ReadStream(std::cin, out);
  // A pipe given by name (bash's <(...)) is read as standard input would be, so only the cap
  // applies here; the name is UTF-8 on every system.
  std::ifstream in(velmora::PathFromUtf8(path), std::ios::binary);
  if (!in) return false;
  return ReadStream(in, out);
}

bool ReadDataFile(const std::string& path, std::string& out, Message& error) {
  platform::FileError why;
  if (platform::ReadRegularFile(velmora::PathFromUtf8(path), kMaxInputBytes, out, &why) == platform::ReadStatus::Ok) {
    return true;
  }
  error = FileErrorMessage(why);
  return false;
}

bool TakeKeys(Args& args, bool one_key, std::vector<std::string>& keys, int& exit_code) {
  // --key-file goes first, so its value is not mistaken for a key or for the "-" word.
  OptionReader options{args};
  std::string key_file;
  const bool from_file = options.Value("--key-file", key_file);
  if (options.error) {
    exit_code = kExitUsage;
    return false;
  }
  const bool from_stdin = std::find(args.begin(), args.end(), "-") != args.end();
  if (!from_file && !from_stdin) {
    // Neither one_key nor an empty list is checked on this path; the caller must check the count.
    keys = args;
    args.clear();
    return true;
  }
  // "-" must be the only word left, and a key file leaves none: "- extra" has two words and is
  // refused.
  if ((from_file && from_stdin) || args.size() != (from_stdin ? 1u : 0u)) {
    exit_code = UsageError(Message(TextId::CliKeysOneWay));
    return false;
  }
  std::string text;
  Message error;
  if (from_file ? !ReadDataFile(key_file, text, error) : !ReadInput("-", text)) {
    exit_code = UsageError(from_file ? Message(TextId::CliCannotReadKeyFile, key_file, error)
                                     : Message(TextId::CliCannotReadKeyStdin));
    return false;
  }
  args.clear();
  keys.clear();
  if (one_key) {
    // Only the ends are trimmed, so line breaks inside the text stay part of the one key.
    const std::string key = velmora::Trim(text);
    if (!key.empty()) keys.push_back(key);
  } else {
    for (const std::string& line : velmora::SplitLines(text)) {
      std::string key = velmora::Trim(line);
      // Order and duplicates are kept.
      if (!key.empty()) keys.push_back(std::move(key));
    }
  }
  if (keys.empty()) {
    exit_code = UsageError(from_file ? Message(TextId::CliNoKeyInFile, key_file) : Message(TextId::CliNoKeyInStdin));
    return false;
  }
  return true;
}

bool OptionReader::Flag(const std::string& name) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == name) {
      // Erasing invalidates the iterator, hence the immediate return; a repeated flag stays in
      // args.
      args.erase(it);
      return true;
    }
  }
  return false;
}

// False means either absent or lacking a value, so callers must check error to tell them apart;
// out is then untouched. The next word is taken as the value even if it looks like an option.
bool OptionReader::Value(const std::string& name, std::string& out) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it != name) continue;
    if (it + 1 == args.end()) {
      UsageError(Message(TextId::CliMissingValue, name));
      error = true;
      return false;
    }
    out = *(it + 1);
    args.erase(it, it + 2);
    return true;
  }
  return false;
}

// The synopses in one column where they are short, each command's purpose after it.
static void PrintHelp(std::ostream& out) {
  constexpr size_t kColumn = 24;
  out << Say(Message(TextId::CliUsage, "velmora-cli COMMAND [ARGS]")) << "\n\n"
      << Say(Message(TextId::CliHelpCommands)) << "\n";
  out << "  --version\n  help\n";
  for (const Command& c : Commands()) {
    // A 10-byte synopsis gets 14 spaces and a 22-byte one gets 2; anything longer keeps 2 and
    // pushes its text past the column.
    const size_t gap = c.synopsis.size() + 2 <= kColumn ? kColumn - c.synopsis.size() : 2;
    out << "  " << c.synopsis << std::string(gap, ' ') << Say(Message(c.about)) << "\n";
  }
}

}  // namespace velmora::cli

int main(int argc, char** argv) {
  using namespace velmora::cli;
  using velmora::Message;
  using velmora::TextId;
  velmora::platform::SetUpConsoleStreams();
  velmora::platform::InitHttpTransport();  // before any command starts worker threads
  std::vector<std::string> words = velmora::platform::CommandLineUtf8(argc, argv);
  // "--lang ru|en" anywhere on the line chooses the messages' language over the environment's.
  SetLanguage(!EnvironmentIsRussian());
  // Skips the program's name; the empty check keeps the start from passing the end.
  for (auto it = words.begin() + (words.empty() ? 0 : 1); it != words.end(); ++it) {
    if (*it != "--lang") continue;
    if (it + 1 == words.end() || (*(it + 1) != "ru" && *(it + 1) != "en")) {
      // Reported in the environment's language, which is already set by now.
      return UsageError(Message(TextId::CliLangValue));
    }
    SetLanguage(*(it + 1) == "en");
    // Removed before words[1] is read, so "--lang ru help" still finds "help".
    words.erase(it, it + 2);
    break;
  }
  if (words.size() < 2) {
    PrintHelp(std::cerr);
    return kExitUsage;
  }
  const std::string name = words[1];
  if (name == "--version") {
    std::cout << "velmora-cli " << velmora::kDisplayVersion << "\n";
    return kExitOk;
  }
  if (name == "help" || name == "--help" || name == "-h") {
    PrintHelp(std::cout);
    return kExitOk;
  }
  for (const Command& c : Commands()) {
    // At least two words are certain here, so the range is valid and may be empty.
    if (c.name == name) return c.run(Args(words.begin() + 2, words.end()));
  }
  return UsageError(Message(TextId::CliUnknownCommand, name));
}
