// velmora-cli nodes / import-to: the stored node list of a data directory, shown and extended
// without the window, through the same App operations the import panel uses.
#include <chrono>
#include <iostream>
#include <thread>

#include "app/app.h"
#include "base/path_text.h"
#include "cli/command.h"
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
  if (!args.empty()) return UsageError("usage: nodes [--data-dir DIR]");
  const StoredState state = LoadServers(dir / "servers.json");
  std::cout << "subscription: " << state.expire << "\n";
  const int32_t selected = SelectedIndex(state);
  for (size_t i = 0; i < state.nodes.size(); ++i) {
    const Node& node = state.nodes[i];
    std::cout << (static_cast<int32_t>(i) == selected ? "> " : "  ") << (node.fav ? "* " : "  ") << PingLabel(node.ping)
              << "\t" << NodeLabel(node) << "\t" << node.source << "\n";
  }
  std::cout << state.nodes.size() << " nodes\n";
  return kExitOk;
}

// Runs the import as the paste button does; a subscription URL downloads and merges. The new
// nodes are measured before the list is saved (at most 60 s).
int RunImportTo(const Args& input) {
  Args args = input;
  std::filesystem::path dir;
  if (!DataDir(args, dir)) return kExitUsage;
  if (args.size() != 1) return UsageError("usage: import-to [--data-dir DIR] TEXT|URL");
  AppOptions options;
  options.data_dir = dir;
  options.start_background_work = false;
  App app(nullptr, 1.0f, Fonts{}, false, std::move(options));
  const size_t before = app.state.nodes.size();
  const std::string sub_before = app.state.sub_url;

  app.ImportText(args[0], "cli");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((app.fetch_busy || app.pings_pending > 0) && std::chrono::steady_clock::now() < deadline) {
    app.ui_queue->Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  app.ui_queue->Drain();
  const bool changed = app.state.nodes.size() != before || app.state.sub_url != sub_before ||
                       app.import_message.rfind("Узлов загружено: ", 0) == 0;
  std::cout << app.import_message << "\n";
  app.Shutdown();
  return changed ? kExitOk : kExitFailed;
}

}  // namespace

VELMORA_CLI_COMMAND({"nodes", "nodes [--data-dir DIR]  list the stored nodes with their latency", RunNodes});
VELMORA_CLI_COMMAND({"import-to", "import-to [--data-dir DIR] TEXT|URL  add keys or a subscription to the stored list",
                     RunImportTo});

}  // namespace velmora::cli
