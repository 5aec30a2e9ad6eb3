// velmora-cli: the client's core without a window, as a user tool and a black-box test surface.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cli/command.h"
#include "platform/console.h"
#include "platform/http_transport.h"
#include "version.h"

namespace velmora::cli {

static std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

bool RegisterCommand(Command command) {
  Registry().push_back(std::move(command));
  return true;
}

const std::vector<Command>& Commands() { return Registry(); }

int UsageError(const std::string& message) {
  std::cerr << "velmora-cli: " << message << "\n";
  return kExitUsage;
}

bool ReadInput(const std::string& path, std::string& out) {
  if (path.empty() || path == "-") {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    out = ss.str();
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool OptionReader::Flag(const std::string& name) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == name) {
      args.erase(it);
      return true;
    }
  }
  return false;
}

bool OptionReader::Value(const std::string& name, std::string& out) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it != name) continue;
    if (it + 1 == args.end()) {
      UsageError("missing value after " + name);
      error = true;
      return false;
    }
    out = *(it + 1);
    args.erase(it, it + 2);
    return true;
  }
  return false;
}

static void PrintHelp(std::ostream& out) {
  out << "usage: velmora-cli COMMAND [ARGS]\n\ncommands:\n";
  out << "  --version\n  help\n";
  for (const Command& c : Commands()) out << "  " << c.usage << "\n";
}

}  // namespace velmora::cli

int main(int argc, char** argv) {
  using namespace velmora::cli;
  velmora::platform::SetUpConsoleStreams();
  velmora::platform::InitHttpTransport();  // before any command starts worker threads
  const std::vector<std::string> words = velmora::platform::CommandLineUtf8(argc, argv);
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
    if (c.name == name) return c.run(Args(words.begin() + 2, words.end()));
  }
  return UsageError("unknown command \"" + name + "\" (see velmora-cli help)");
}
