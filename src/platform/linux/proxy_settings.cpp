// System proxy settings on Linux desktops: GNOME's org.gnome.system.proxy through gsettings and
// KDE's kioslaverc through kreadconfig/kwriteconfig (6 or 5), each where installed. The tools
// run from their full path with an argument vector; every write is read back.
#include "platform/proxy_settings.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// Returns the first match in PATH order. Entries without a leading slash, empty ones included, are
// skipped, so the working directory never decides which tool runs. With "/usr/bin:/bin" the colon
// is at 8 and the size is 13: start goes 0, 9, 14, and 14 ends the loop.
std::optional<fs::path> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      fs::path candidate = fs::path(dir) / name;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Runs a tool and collects its output; false unless it exits with 0 within 10 s.
bool RunTool(const fs::path& exe, const std::vector<std::string>& args, std::string* output = nullptr) {
  ChildSpec spec;
  spec.executable = exe;
  spec.arguments = args;
  ChildProcess child;
  ChildFailure error;
  if (!child.Spawn(spec, error)) return false;
  std::string collected;
  // Output is drained on a second thread while this one waits: a tool that filled its pipe would
  // otherwise block on the write and not exit before the timeout.
  std::thread reader([&] {
    std::array<char, 4096> buffer;
    for (;;) {
      long got = child.Read(buffer.data(), buffer.size());
      if (got <= 0) break;
      collected.append(buffer.data(), static_cast<size_t>(got));
    }
  });
  bool exited = child.WaitExit(10000);
  if (!exited) child.Terminate(1);
  child.WaitExit(2000);
  // Until this join, collected belongs to the reader thread; it must not be touched earlier.
  reader.join();
  // A tool that ran out of time counts as failed, whatever code it ends with after Terminate.
  int code = exited ? child.ExitCode() : 1;
  child.Close();
  // Output is handed over even when the tool failed, so callers must look at the result before
  // using it.
  if (output) {
    while (!collected.empty() && (collected.back() == '\n' || collected.back() == '\r')) collected.pop_back();
    *output = std::move(collected);
  }
  return code == 0;
}

// Empty parts are dropped: "a;;b;" gives a and b, and empty text gives an empty list, which
// Kde::Read takes as no override.
std::vector<std::string> SplitOn(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// "host:port" at the last colon; false without a numeric port.
bool SplitHostPort(const std::string& server, std::string& host, std::string& port) {
  // Searching from the end keeps a bracketed IPv6 host whole: "[::1]:8080" gives "[::1]" and
  // "8080". ":8080" and "proxy:" are refused.
  size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= server.size()) return false;
  host = server.substr(0, colon);
  port = server.substr(colon + 1);
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ---- GNOME: GVariant text as gsettings prints and parses it ----

std::string GVariantString(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // An unescaped quote would end the literal early; it's is written as 'it\'s'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Every quoted string in a printed value ('a' or ['a', 'b'] or @as []), escapes undone.
std::vector<std::string> GVariantStrings(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    char quote = text[i];
    if (quote != '\'' && quote != '"') continue;
    std::string value;
    // Ends with i on the closing quote, which the outer loop then steps over; otherwise that quote
    // would open a new string. A backslash makes the next character literal.
    for (++i; i < text.size() && text[i] != quote; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      value += text[i];
    }
    out.push_back(value);
  }
  return out;
}

// Get hands back values as gsettings prints them, and Set expects the same GVariant text, so
// strings pass through GVariantStrings and GVariantString while the port stays bare digits.
struct Gnome {
  fs::path tool;

  bool Get(const std::string& schema, const std::string& key, std::string& out) const {
    return RunTool(tool, {"get", schema, key}, &out);
  }
  bool Set(const std::string& schema, const std::string& key, const std::string& value) const {
    return RunTool(tool, {"set", schema, key, value});
  }
  bool Reset(const std::string& schema, const std::string& key) const {
    return RunTool(tool, {"reset", schema, key});
  }

  // The server is taken from the http schema alone. On false, out may be partly filled, for
  // example with enable but no server.
  bool Read(ProxySnapshot& out) const {
    out = ProxySnapshot{};
    std::string mode, host, port, ignore;
    if (!Get("org.gnome.system.proxy", "mode", mode)) return false;
    std::vector<std::string> m = GVariantStrings(mode);
    std::string mode_name = m.empty() ? "none" : m[0];
    out.enable = mode_name == "manual" ? 1 : mode_name == "auto" ? 2 : 0;
    if (!Get("org.gnome.system.proxy.http", "host", host) || !Get("org.gnome.system.proxy.http", "port", port)) {
      return false;
    }
    std::vector<std::string> h = GVariantStrings(host);
    // An unset host prints as '', which parses to one empty string, so both checks are needed.
    // Host 'proxy' and port 8080 give "proxy:8080".
    if (!h.empty() && !h[0].empty()) {
      out.has_server = true;
      out.server = h[0] + ":" + port;
    }
    if (!Get("org.gnome.system.proxy", "ignore-hosts", ignore)) return false;
    std::vector<std::string> hosts = GVariantStrings(ignore);
    out.has_override = !hosts.empty();
    out.override = Join(hosts, ';');
    return true;
  }

  // ok stands last in each expression so that every key is still attempted after a failure; put
  // first, it would short-circuit the remaining calls.
  bool Write(const ProxySnapshot& s) const {
    bool ok = true;
    std::string host, port;
    if (s.has_server && SplitHostPort(s.server, host, port)) {
      for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
        ok = Set(schema, "host", GVariantString(host)) && ok;
        ok = Set(schema, "port", port) && ok;
      }
    } else {
      // A server that SplitHostPort refuses ends up here too, as if there were none.
      for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
        ok = Reset(schema, "host") && ok;
        ok = Reset(schema, "port") && ok;
      }
    }
    if (s.has_override) {
      std::vector<std::string> quoted;
      for (const std::string& entry : SplitOn(s.override, ';')) quoted.push_back(GVariantString(entry));
      // The override "a;b" becomes ['a','b'].
      ok = Set("org.gnome.system.proxy", "ignore-hosts", "[" + Join(quoted, ',') + "]") && ok;
    } else {
      ok = Reset("org.gnome.system.proxy", "ignore-hosts") && ok;
    }
    const char* mode = s.enable == 1 ? "manual" : s.enable == 2 ? "auto" : "none";
    // The mode goes last, so a manual proxy is switched on only after its host and port have been
    // written.
    ok = Set("org.gnome.system.proxy", "mode", GVariantString(mode)) && ok;
    return ok;
  }
};

// ---- KDE: [Proxy Settings] of kioslaverc ----

struct Kde {
  // Reader and writer share one version, since FindKde accepts only a complete pair.
  fs::path reader;
  fs::path writer;

  bool Get(const std::string& key, std::string& out) const {
    return RunTool(reader, {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key}, &out);
  }
  bool Set(const std::string& key, const std::string& value) const {
    return RunTool(writer, {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, value});
  }
  bool Delete(const std::string& key) const {
    return RunTool(writer, {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, "--delete"});
  }

  bool Read(ProxySnapshot& out) const {
    out = ProxySnapshot{};
    std::string type, http, no_proxy;
    if (!Get("ProxyType", type) || !Get("httpProxy", http) || !Get("NoProxyFor", no_proxy)) return false;
    // The number is kept as KDE stores it; empty output converts to 0.
    out.enable = static_cast<uint32_t>(std::strtoul(type.c_str(), nullptr, 10));
    // "http://host port" (KDE's own form) or "http://host:port".
    std::string value = http;
    if (value.rfind("http://", 0) == 0) value = value.substr(7);
    size_t space = value.rfind(' ');
    if (space != std::string::npos) value = value.substr(0, space) + ":" + value.substr(space + 1);
    out.has_server = !value.empty();
    out.server = value;
    std::vector<std::string> hosts = SplitOn(no_proxy, ',');
    out.has_override = !hosts.empty();
    out.override = Join(hosts, ';');
    return true;
  }

  // Follows the same order as Gnome::Write: servers and exceptions first, ProxyType last, with
  // each key attempted even after a failure.
  bool Write(const ProxySnapshot& s) const {
    bool ok = true;
    std::string host, port;
    if (s.has_server && SplitHostPort(s.server, host, port)) {
      ok = Set("httpProxy", "http://" + host + " " + port) && ok;
      ok = Set("httpsProxy", "http://" + host + " " + port) && ok;
    } else {
      ok = Delete("httpProxy") && ok;
      ok = Delete("httpsProxy") && ok;
    }
    if (s.has_override) {
      // The snapshot separates hosts with semicolons, KDE with commas: "a;b" is stored as "a,b".
      ok = Set("NoProxyFor", Join(SplitOn(s.override, ';'), ',')) && ok;
    } else {
      ok = Delete("NoProxyFor") && ok;
    }
    ok = Set("ProxyType", std::to_string(s.enable)) && ok;
    return ok;
  }
};

std::optional<Gnome> FindGnome() {
  auto tool = FindOnPath("gsettings");
  if (!tool) return std::nullopt;
  Gnome g{*tool};
  std::string mode;
  if (!g.Get("org.gnome.system.proxy", "mode", mode)) return std::nullopt;  // schema not installed
  return g;
}

std::optional<Kde> FindKde() {
  // Version 6 is preferred, but a kreadconfig6 without its kwriteconfig6 falls through to 5.
  for (const char* version : {"6", "5"}) {
    auto reader = FindOnPath(std::string("kreadconfig") + version);
    auto writer = FindOnPath(std::string("kwriteconfig") + version);
    if (reader && writer) return Kde{*reader, *writer};
  }
  return std::nullopt;
}

// Server and override text count only when their flags are set, so leftover text under a cleared
// flag makes no difference.
bool SameSettings(const ProxySnapshot& a, const ProxySnapshot& b) {
  return a.enable == b.enable && a.has_server == b.has_server && a.has_override == b.has_override &&
         (!a.has_server || a.server == b.server) && (!a.has_override || a.override == b.override);
}

}  // namespace

// GNOME wins when both are found, and a failed GNOME read is returned as it is, without trying
// KDE.
bool ReadProxySnapshot(ProxySnapshot& out) {
  if (auto gnome = FindGnome()) return gnome->Read(out);
  if (auto kde = FindKde()) return kde->Read(out);
  return false;
}

// Unlike reading, this writes to both desktops when both are found. KDE is still attempted after
// GNOME fails, and the result is true only if each one found reads back the same settings. Nothing
// is rolled back on failure, so one desktop may be left changed.
bool WriteProxySettings(const ProxySnapshot& settings) {
  auto gnome = FindGnome();
  auto kde = FindKde();
  if (!gnome && !kde) return false;
  bool ok = true;
  ProxySnapshot back;
  if (gnome) ok = gnome->Write(settings) && gnome->Read(back) && SameSettings(settings, back) && ok;
  if (kde) ok = kde->Write(settings) && kde->Read(back) && SameSettings(settings, back) && ok;
  return ok;
}

}  // namespace velmora::platform
