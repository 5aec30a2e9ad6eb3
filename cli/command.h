// velmora-cli's subcommands. Each cmd_*.cpp registers its own with a static VELMORA_CLI_COMMAND,
// so adding a subcommand touches no shared file.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/texts.h"
#include "keys/settings.h"

namespace velmora::cli {

// Exit codes: 0 success, 1 the operation refused or failed, 2 a fault of the command line itself.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;  // the words after the subcommand's name
using Handler = std::function<int(const Args&)>;

struct Command {
  std::string name;
  std::string synopsis;  // the command's syntax, shown by "velmora-cli help" and in its usage errors
  TextId about;          // what it does, in the tool's language
  Handler run;
};

bool RegisterCommand(Command command);
const std::vector<Command>& Commands();

// The language of the tool's messages: --lang ru|en, else the environment's (LC_ALL, LC_MESSAGES,
// LANG: Russian for a value starting "ru", else English). Set once by main before a command runs.
bool English();
void SetLanguage(bool english);
// True for "ru...", false for anything else (an unset or empty value included).
bool LocaleIsRussian(const std::string& value);
// A Message in the tool's language.
std::string Say(const Message& message);

// Prints "velmora-cli: MESSAGE" (in the tool's language) to standard error and returns kExitUsage.
int UsageError(const Message& message);
// The same for "usage: SYNOPSIS"; the synopsis is the command's own syntax, never translated.
int UsageLine(const std::string& synopsis);

// Reads a whole file named in UTF-8 (of at most 64 MiB), or standard input for "-". False when
// it cannot be read.
bool ReadInput(const std::string& path, std::string& out);
// "cannot read PATH", or "cannot read standard input" for "-" or an empty path.
Message CannotRead(const std::string& path);

// Reads a data file given on the command line (a settings file) as the client reads its own:
// only a regular file of at most 64 MiB, opened without blocking. False, with the reason in
// error, otherwise.
bool ReadDataFile(const std::string& path, std::string& out, Message& error);

// The keys of a command, taken out of args: "-" reads them from standard input and
// "--key-file FILE" from a file, so that they never show in the process list; otherwise the
// remaining words are the keys. With one_key, exactly one key is wanted and a text read from
// standard input or a file is that key with surrounding white space removed; otherwise each
// non-empty line is a key. Returns false after reporting a command-line fault (exit_code set).
bool TakeKeys(Args& args, bool one_key, std::vector<std::string>& keys, int& exit_code);

// Reads --settings FILE: a whole servers.json (its settings, by the loader's type rules) or a bare
// settings object. False after reporting a command-line error, with exit_code set to return.
bool ReadSettingsFile(const std::string& path, Settings& out, int& exit_code);

// core get|update|rollback|data [--data-dir DIR] (cmd_core.cpp); args are the words after the action.
int RunCoreAction(const std::string& action, Args args);
bool IsCoreAction(const std::string& word);

// The directory a --data-dir value names, or the client's own data directory when none was given.
std::filesystem::path DataDirOrDefault(const std::string& data_dir_text);

// Takes "--name VALUE" out of args. Returns false on a missing value (after reporting it).
struct OptionReader {
  Args& args;
  bool error = false;
  bool Flag(const std::string& name);
  bool Value(const std::string& name, std::string& out);
};

}  // namespace velmora::cli

#define VELMORA_CLI_CONCAT2(a, b) a##b
#define VELMORA_CLI_CONCAT(a, b) VELMORA_CLI_CONCAT2(a, b)
#define VELMORA_CLI_COMMAND(...) \
  static const bool VELMORA_CLI_CONCAT(velmora_cli_registered_, __LINE__) = ::velmora::cli::RegisterCommand(__VA_ARGS__)
