// velmora-cli store check FILE: how the client reads a servers.json, shown as what it would save.
#include <iostream>

#include "base/path_text.h"
#include "app/servers_store.h"
#include "cli/command.h"

namespace velmora::cli {
namespace {

int RunStore(const Args& args) {
  if (args.size() != 2 || args[0] != "check") return UsageLine("store check FILE");
  const StoredState state = LoadServers(PathFromUtf8(args[1]));
  std::cout << SerializeServers(state) << "\n";
  return kExitOk;
}

}  // namespace

VELMORA_CLI_COMMAND({"store", "store check FILE", TextId::CliAboutStore, RunStore});

}  // namespace velmora::cli
