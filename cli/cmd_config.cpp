// velmora-cli subcommands over the configuration builders and the core diagnostics:
// "config" (the connection document), "probe-config" (a latency-probe document), "explain".
#include <iostream>
#include <string>

#include "cli/command.h"
#include "keys/core_diagnostics.h"

namespace velmora::cli {
namespace {

// explain [FILE|-]: the message a failed configuration test's output gives the user.
int RunExplain(const Args& args) {
  if (args.size() > 1) return UsageError("explain takes at most one FILE (or - for standard input)");
  const std::string path = args.empty() ? "-" : args[0];
  std::string output;
  if (!ReadInput(path, output)) return UsageError("cannot read " + path);
  std::cout << ExplainCoreError(output) << "\n";
  return kExitOk;
}

}  // namespace

VELMORA_CLI_COMMAND({"explain", "explain [FILE|-]       explain a core's configuration-test output", RunExplain});

}  // namespace velmora::cli
