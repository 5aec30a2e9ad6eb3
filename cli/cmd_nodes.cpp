// velmora-cli nodes / import-to: the stored node list of a data directory, shown and extended
// without the window, through the same App operations the import panel uses.
#include <chrono>
#include <iostream>
#include <thread>

#include "app/app.h"
#include "base/path_text.h"
#include "cli/command.h"
#include "cli/store_change.h"
#include "platform/file_lock.h"
#include "platform/paths.h"

namespace velmora::cli {
namespace {

// --data-dir DIR, else the client's own data directory.
bool DataDir(Args& args, std::filesystem::path& out) {
  OptionReader options{args};
  std::string dir;
  if (options.Value("--data-dir", dir)) {
    out = PathFromUtf8(dir);
  } else {
    out = platform::UserDataDir(platform::ExecutableDir());
  }
  return !options.error;
}

// One line per node: the selection mark, the star, the latency as the list shows it, the label
// and where the node came from. Keys are not printed: they carry the user's credentials.
int RunNodes(const Args& input) {
  Args args = input;
  std::filesystem::path dir;
  if (!DataDir(args, dir)) return kExitUsage;
  if (!args.empty()) return UsageLine("nodes [--data-dir DIR]");
  const StoredState state = LoadServers(dir / "servers.json");
  std::cout << Say(Message(TextId::CliNodesSubscription, ExpireForDisplay(state.expire))) << "\n";
  const int32_t selected = SelectedIndex(state);
  for (size_t i = 0; i < state.nodes.size(); ++i) {
    const Node& node = state.nodes[i];
    std::cout << (static_cast<int32_t>(i) == selected ? "> " : "  ") << (node.fav ? "* " : "  ") << PingLabel(node.ping)
              << "\t" << NodeLabel(node) << "\t" << node.source << "\n";
  }
  std::cout << Say(Message(TextId::CliNodesCount, state.nodes.size())) << "\n";
  return kExitOk;
}

// The text to import: the one word, or standard input for "-", or the file of --key-file FILE,
// read whole (a list of thousands of keys does not fit a command line). False after reporting
// a fault, with exit_code set.
bool ImportInput(Args& args, std::string& text, int& exit_code) {
  OptionReader options{args};
  std::string file;
  const bool from_file = options.Value("--key-file", file);
  if (options.error || args.size() != (from_file ? 0u : 1u)) {
    exit_code = UsageLine("import-to [--data-dir DIR] TEXT|URL|-|--key-file FILE");
    return false;
  }
  Message error;
  if (from_file ? !ReadDataFile(file, text, error) : args[0] == "-" ? !ReadInput("-", text) : false) {
    exit_code = UsageError(from_file ? Message(TextId::CliCannotReadWhy, file, error) : CannotRead("-"));
    return false;
  }
  if (!from_file && args[0] != "-") text = args[0];
  return true;
}

// How long an import waits for other imports into the same directory: each holds the store
// for its download and measurement (at most about a minute and a half).
constexpr int kStoreWaitMs = 300000;

// Runs the import as the paste button does; a subscription URL downloads and merges. The new
// nodes are measured before the list is saved (at most 60 s).
//
// A running window keeps the list in memory and saves it whole, so an import saved under it
// would be lost at its next save (or the window's changes lost to ours): while the window holds
// the directory's client lock the import is refused. Imports among themselves wait for each
// other on the store lock, held from load to the last save, so none loses another's keys.
// The import message of a subscription download that brought nodes ("Nodes loaded: N.").
bool SubscriptionLoaded(const Message& message) {
  if (!message.Is(TextId::Sentence) || message.values().empty()) return false;
  const Message& inner = message.values()[0];
  return inner.Is(TextId::NodesLoaded) || inner.Is(TextId::NodesLoadedRejected);
}

int RunImportTo(const Args& input) {
  Args args = input;
  std::filesystem::path dir;
  if (!DataDir(args, dir)) return kExitUsage;
  std::string text;
  int exit_code = kExitOk;
  if (!ImportInput(args, text, exit_code)) return exit_code;
  StoreChangeLocks locks;
  if (!LockStoreForChange(dir, kStoreWaitMs, locks,
                          {TextId::CliImportUnchanged, TextId::CliImportInWindow, TextId::CliImportOtherWriter})) {
    return kExitFailed;
  }
  App app(nullptr, 1.0f, Fonts{}, false, HeadlessAppOptions(dir, locks));
  const size_t before = app.state.nodes.size();
  const std::string sub_before = app.state.sub_url;

  app.ImportText(std::move(text), "cli");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((app.fetch_busy || app.import_busy || app.pings_pending > 0) && std::chrono::steady_clock::now() < deadline) {
    app.ui_queue->Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  app.ui_queue->Drain();
  const bool changed = app.state.nodes.size() != before || app.state.sub_url != sub_before ||
                       SubscriptionLoaded(app.import_message);
  app.Shutdown();
  if (!app.save_error.empty()) {
    std::cerr << "velmora-cli: " << Say(Message(TextId::CliSaveFailed, PathToUtf8(app.servers_path), app.save_error))
              << "\n";
    return kExitFailed;
  }
  std::cout << Say(app.import_message) << "\n";
  return changed ? kExitOk : kExitFailed;
}

}  // namespace

VELMORA_CLI_COMMAND({"nodes", "nodes [--data-dir DIR]", TextId::CliAboutNodes, RunNodes});
VELMORA_CLI_COMMAND({"import-to", "import-to [--data-dir DIR] TEXT|URL|-|--key-file FILE", TextId::CliAboutImportTo,
                     RunImportTo});

}  // namespace velmora::cli
