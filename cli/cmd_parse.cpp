// velmora-cli parse KEY / import [FILE|-]: what the client reads from one key or from a pasted or
// downloaded text, printed as JSON.
#include <iostream>
#include <string>

#include "cli/command.h"
#include "keys/key_list.h"
#include "keys/share_link.h"

namespace velmora::cli {
namespace {

// Turns key text into JSON on standard output: one command decodes a single key into its node's
// fields, the other splits a text into named keys plus messages for what was refused. Both end in
// Print, whose replace handler writes U+FFFD for bytes that are not valid UTF-8, where the
// library's default would throw.
void Print(const Json& value) { std::cout << value.dump(2, ' ', false, Json::error_handler_t::replace) << "\n"; }

// A key that does not parse still gives JSON, an object holding just "error", with the failed exit
// code.
int RunParse(const Args& arguments) {
  Args args = arguments;
  std::vector<std::string> keys;
  int exit_code = kExitOk;
  if (!TakeKeys(args, true, keys, exit_code)) return exit_code;
  if (keys.size() != 1) return UsageLine("parse KEY|-|--key-file FILE");
  Message error;
  const std::optional<ParsedNode> node = ParseKey(keys[0], error);
  if (!node) {
    Print(Json{{"error", Say(error)}});
    return kExitFailed;
  }
  Json out = Json::object();
  out["name"] = node->name;
  out["protocol"] = node->protocol;
  out["address"] = node->address;
  out["port"] = node->port;
  out["udp"] = node->udp;
  out["is_full_config"] = node->is_full_config;
  out["outbound"] = node->outbound;
  out["full_config"] = node->full_config;
  Print(out);
  return kExitOk;
}

// Returns kExitOk even when "keys" is empty, so a script has to look at "keys" and "errors"; a
// second argument or unreadable input is what fails.
int RunImport(const Args& args) {
  if (args.size() > 1) return UsageLine("import [FILE|-]");
  const std::string path = args.empty() ? "-" : args[0];
  std::string text;
  if (!ReadInput(path, text)) return UsageError(CannotRead(path));
  const ImportResult result = ParseImportText(text);
  Json keys = Json::array();
  for (const auto& [name, url] : result.keys) keys.push_back(Json{{"name", name}, {"url", url}});
  Json out = Json::object();
  out["keys"] = std::move(keys);
  Json errors = Json::array();
  for (const Message& e : result.errors) errors.push_back(Say(e));
  out["errors"] = std::move(errors);
  out["expiry_text"] = result.expiry_text;
  Print(out);
  return kExitOk;
}

}  // namespace

VELMORA_CLI_COMMAND({"parse", "parse KEY|-|--key-file FILE", TextId::CliAboutParse, RunParse});
VELMORA_CLI_COMMAND({"import", "import [FILE|-]", TextId::CliAboutImport, RunImport});

}  // namespace velmora::cli
