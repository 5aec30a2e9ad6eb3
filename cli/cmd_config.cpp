// velmora-cli subcommands over the configuration builders and the core diagnostics:
// "config" (the connection document), "probe-config" (a latency-probe document), "explain".
#include <iostream>
#include <optional>
#include <string>
#include <tuple>

#include "app/records.h"
#include "app/servers_store.h"
#include "cli/command.h"
#include "keys/config_builder.h"
#include "keys/core_diagnostics.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"
#include "keys/text.h"

namespace velmora::cli {
namespace {

void Print(const Json& value) { std::cout << value.dump(2, ' ', false, Json::error_handler_t::replace) << "\n"; }

std::optional<int32_t> PortNumber(const std::string& text) {
  const std::optional<int32_t> port = ParseInt(text);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return port;
}

// A file is a whole servers.json when its top level is the legacy node array or an object with
// any of that document's members; otherwise an object is taken as a bare settings object.
bool IsServersDocument(const Json& root) {
  if (root.is_array()) return true;
  for (const char* key : {"servers", "settings", "expire", "sub_url", "sub_name", "selected_url"}) {
    if (root.contains(key)) return true;
  }
  return false;
}

// Reads --settings FILE by the loader's type rules. False after reporting a command-line error.
bool ReadSettingsFile(const std::string& path, Settings& out, int& exit_code) {
  std::string text, error;
  if (!ReadDataFile(path, text, error)) {
    exit_code = UsageError("cannot read " + path + ": " + error);
    return false;
  }
  const Json root = Json::parse(text, nullptr, false, false);
  if (root.is_discarded() || !(root.is_object() || root.is_array())) {
    exit_code = UsageError(path + " is neither a servers.json nor a settings object");
    return false;
  }
  out = IsServersDocument(root) ? ParseServersText(text).settings : ReadSettingsObject(root);
  return true;
}

ConnectSettings FromSettings(const Settings& s) {
  ConnectSettings c;
  c.mode = s.mode;
  c.route = s.route;
  c.dns = s.dns;
  c.adblock = s.adblock;
  c.fragment = s.fragment;
  c.ip_prefer = s.ip_prefer;
  c.allow_lan = s.allow_lan;
  c.mux = s.mux;
  c.insecure = s.insecure;
  return c;
}

// Parses the key; on refusal prints {"error": reason} like "parse" does.
std::optional<ParsedNode> ReadKey(const std::string& key) {
  std::string error;
  std::optional<ParsedNode> node = ParseKey(key, error);
  if (!node) Print(Json{{"error", error}});
  return node;
}

// config KEY [--settings FILE] [--http-port N] [--socks-port N] [--core-rejects-allow-insecure]
int RunConfig(const Args& arguments) {
  Args args = arguments;
  OptionReader options{args};
  const bool core_rejects = options.Flag("--core-rejects-allow-insecure");
  std::string settings_path, http_text, socks_text;
  const bool has_settings = options.Value("--settings", settings_path);
  const bool has_http = !options.error && options.Value("--http-port", http_text);
  const bool has_socks = !options.error && options.Value("--socks-port", socks_text);
  if (options.error) return kExitUsage;
  std::vector<std::string> keys;
  int exit_code = kExitOk;
  if (!TakeKeys(args, true, keys, exit_code)) return exit_code;
  for (const std::string& a : keys) {
    if (StartsWith(a, "--")) return UsageError("config: unknown option " + a);
  }
  if (keys.size() != 1) return UsageError("usage: config KEY|-|--key-file FILE [--settings FILE] [--http-port N]"
                                          " [--socks-port N] [--core-rejects-allow-insecure]");

  Settings settings;
  if (has_settings && !ReadSettingsFile(settings_path, settings, exit_code)) return exit_code;
  ConnectSettings connect = FromSettings(settings);
  connect.http_port = 10808;
  connect.socks_port = 10809;
  for (auto [present, text, port, name] : {std::tuple{has_http, &http_text, &connect.http_port, "--http-port"},
                                           std::tuple{has_socks, &socks_text, &connect.socks_port, "--socks-port"}}) {
    if (!present) continue;
    const std::optional<int32_t> value = PortNumber(*text);
    if (!value) return UsageError(std::string(name) + " needs a port number 1..65535, not \"" + *text + "\"");
    *port = *value;
  }

  const std::optional<ParsedNode> node = ReadKey(keys[0]);
  if (!node) return kExitFailed;
  if (core_rejects) CoreSupportsAllowInsecure.store(false);
  Print(BuildCoreConfig(*node, connect));
  return kExitOk;
}

// probe-config KEY PORT
int RunProbeConfig(const Args& args) {
  if (args.size() != 2) return UsageError("usage: probe-config KEY PORT");
  const std::optional<int32_t> port = PortNumber(args[1]);
  if (!port) return UsageError("probe-config: PORT must be a number 1..65535, not \"" + args[1] + "\"");
  const std::optional<ParsedNode> node = ReadKey(args[0]);
  if (!node) return kExitFailed;
  Print(BuildProbeConfig(*node, *port));
  return kExitOk;
}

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

VELMORA_CLI_COMMAND({"config",
                     "config KEY|-|--key-file FILE [--settings FILE] [--http-port N] [--socks-port N] [--core-rejects-allow-insecure]"
                     "  print the core's connection document for a key",
                     RunConfig});
VELMORA_CLI_COMMAND({"probe-config", "probe-config KEY PORT   print a latency-probe document for a key", RunProbeConfig});
VELMORA_CLI_COMMAND({"explain", "explain [FILE|-]        explain a core's configuration-test output", RunExplain});

}  // namespace velmora::cli
