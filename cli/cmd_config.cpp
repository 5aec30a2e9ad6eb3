// velmora-cli subcommands over the configuration builders and the core diagnostics:
// "config" (the connection document), "probe-config" (a latency-probe document), "explain".
#include <iostream>
#include <optional>
#include <string>
#include <tuple>

#include "cli/command.h"
#include "keys/config_builder.h"
#include "keys/core_diagnostics.h"
#include "keys/core_version.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"
#include "base/text.h"

namespace velmora::cli {
namespace {

// Builds documents and explanations from a key or from a core's output and prints them on standard
// output. The two config commands check their arguments first, then get a node from ReadKey and
// hand it to a builder. RunConfig also passes facts about the core to the builder through
// process-wide state, so these must be set before BuildCoreConfig runs. A refused key ends with
// kExitFailed after its reason is printed as JSON. Printing replaces invalid UTF-8, where a plain
// dump would throw on it.
void Print(const Json& value) { std::cout << value.dump(2, ' ', false, Json::error_handler_t::replace) << "\n"; }

// Text that is no number and a number outside the range both give nullopt: "65535" passes, "0" and
// "65536" do not.
std::optional<int32_t> PortNumber(const std::string& text) {
  const std::optional<int32_t> port = ParseInt(text);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return port;
}

// Parses the key; on refusal prints {"error": reason} like "parse" does.
std::optional<ParsedNode> ReadKey(const std::string& key) {
  // The reason is printed here, so a caller that gets nullopt has only to return kExitFailed.
  Message error;
  std::optional<ParsedNode> node = ParseKey(key, error);
  if (!node) Print(Json{{"error", Say(error)}});
  return node;
}

// The same text stands in the command's registration below; change both together.
constexpr const char kConfigUsage[] =
    "config KEY|-|--key-file FILE [--settings FILE] [--http-port N] [--socks-port N]"
    " [--core-rejects-allow-insecure] [--core-version X.Y.Z] [--core-matches-apps]";

// config KEY [--settings FILE] [--http-port N] [--socks-port N] [--core-rejects-allow-insecure]
//        [--core-version X.Y.Z] [--core-matches-apps]
int RunConfig(const Args& arguments) {
  // A working copy, because the option reader takes out what it recognises and leaves the rest for
  // TakeKeys.
  Args args = arguments;
  OptionReader options{args};
  const bool core_rejects = options.Flag("--core-rejects-allow-insecure");
  const bool core_apps = options.Flag("--core-matches-apps");
  std::string settings_path, http_text, socks_text, version_text;
  const bool has_version = options.Value("--core-version", version_text);
  // From here each option is read only while no error is set, so reading stops at the first bad
  // one.
  const bool has_settings = !options.error && options.Value("--settings", settings_path);
  const bool has_http = !options.error && options.Value("--http-port", http_text);
  const bool has_socks = !options.error && options.Value("--socks-port", socks_text);
  if (options.error) return kExitUsage;
  std::vector<std::string> keys;
  int exit_code = kExitOk;
  if (!TakeKeys(args, true, keys, exit_code)) return exit_code;
  // Checked before the count of keys, so that a mistyped option is named instead of answered with
  // the general usage line.
  for (const std::string& a : keys) {
    if (StartsWith(a, "--")) return UsageError(Message(TextId::CliUnknownOption, "config", a));
  }
  if (keys.size() != 1) return UsageLine(kConfigUsage);
  // Stays 0 without --core-version, and that 0 goes both to CoreCannotRun and to KnownCoreVersion.
  uint32_t core_version = 0;
  if (has_version) {
    const std::optional<uint32_t> version = ParseCoreVersionText(version_text);
    if (!version) return UsageError(Message(TextId::CliCoreVersionValue, version_text));
    core_version = *version;
  }

  Settings settings;
  if (has_settings && !ReadSettingsFile(settings_path, settings, exit_code)) return exit_code;
  InboundPorts ports{10808, 10809};
  // The tuples are copied but hold pointers, so writing through port changes ports itself. An
  // absent option keeps its default above.
  for (auto [present, text, port, name] : {std::tuple{has_http, &http_text, &ports.http_port, "--http-port"},
                                           std::tuple{has_socks, &socks_text, &ports.socks_port, "--socks-port"}}) {
    if (!present) continue;
    const std::optional<int32_t> value = PortNumber(*text);
    if (!value) return UsageError(Message(TextId::CliPortValueNot, name, *text));
    *port = *value;
  }

  const std::optional<ParsedNode> node = ReadKey(keys[0]);
  if (!node) return kExitFailed;
  // The builder has no parameter for these two, so they go through global state ahead of the
  // checks and the build. Nothing here sets them back.
  if (core_rejects) CoreSupportsAllowInsecure.store(false);
  if (core_apps) SetCoreProcessRuleSupport({CoreAnswer::Yes, {}});
  // A core of that version would not be started for this key: say why, as a connection would.
  if (const Message reason = CoreCannotRun(*node, core_version); !reason.empty()) {
    Print(Json{{"error", Say(reason)}});
    return kExitFailed;
  }
  KnownCoreVersion.store(core_version);
  Print(BuildCoreConfig(*node, settings, ports));
  return kExitOk;
}

// probe-config KEY PORT
int RunProbeConfig(const Args& args) {
  // Unlike config, this takes the key as it stands in the arguments, without TakeKeys, and checks
  // the port before the key.
  if (args.size() != 2) return UsageLine("probe-config KEY PORT");
  const std::optional<int32_t> port = PortNumber(args[1]);
  if (!port) return UsageError(Message(TextId::CliPortValueNot, "PORT", args[1]));
  const std::optional<ParsedNode> node = ReadKey(args[0]);
  if (!node) return kExitFailed;
  Print(BuildProbeConfig(*node, *port));
  return kExitOk;
}

// explain [FILE|-]: the message a failed configuration test's output gives the user.
int RunExplain(const Args& args) {
  if (args.size() > 1) return UsageError(Message(TextId::CliOneFileAtMost, "explain"));
  // No argument means the same as "-".
  const std::string path = args.empty() ? "-" : args[0];
  std::string output;
  if (!ReadInput(path, output)) return UsageError(CannotRead(path));
  std::cout << Say(ExplainCoreError(output)) << "\n";
  return kExitOk;
}

}  // namespace

VELMORA_CLI_COMMAND({"config",
                     "config KEY|-|--key-file FILE [--settings FILE] [--http-port N] [--socks-port N] "
                     "[--core-rejects-allow-insecure] [--core-version X.Y.Z] [--core-matches-apps]",
                     TextId::CliAboutConfig, RunConfig});
VELMORA_CLI_COMMAND({"probe-config", "probe-config KEY PORT", TextId::CliAboutProbeConfig, RunProbeConfig});
VELMORA_CLI_COMMAND({"explain", "explain [FILE|-]", TextId::CliAboutExplain, RunExplain});

}  // namespace velmora::cli
