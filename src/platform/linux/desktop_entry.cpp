// XDG desktop entries: the Exec value's quoting both ways and the keys of the [Desktop Entry]
// group, for the autostart entries.
#include "platform/linux/desktop_entry.h"

#include <functional>

namespace velmora::platform {
namespace {

// The result is a view into s, so it lives only as long as the text behind it. A carriage return
// is dropped at the end only, which lets files with CRLF line ends read like the others.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Calls visit(key, value) for each key of the [Desktop Entry] group until it returns false.
void VisitEntryKeys(std::string_view text, const std::function<bool(std::string_view, std::string_view)>& visit) {
  bool in_entry = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = TrimSpaces(text.substr(0, end));
    // Move on before any continue below, or the loop would never end. A last line without a line
    // break leaves an empty view, which stops the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches reading off again, so an Exec key in a later group is not
      // taken for the entry's own.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    // Only the first = splits: "Exec=app --x=1" gives the key "Exec" and the value "app --x=1".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!visit(TrimSpaces(line.substr(0, eq)), TrimSpaces(line.substr(eq + 1)))) return;
  }
}

constexpr const char kEnv[] = "/usr/bin/env";

// One word in double quotes, with ", `, $ and \ escaped inside them.
std::string QuotedWord(std::string_view word) {
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// The line as a string value of an Exec key: % doubled, backslashes and control characters escaped.
std::string ExecStringValue(std::string_view line) {
  std::string value;
  for (const char c : line) {
    switch (c) {
      case '%': value += "%%"; break;
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\r': value += "\\r"; break;
      case '\t': value += "\\t"; break;
      default: value += c;
    }
  }
  return value;
}

// GLib looks for the program under its path before it undoubles %: one whose path holds a % is
// started through env.
std::string QuotedProgram(const std::string& program) {
  const std::string quoted = QuotedWord(program);
  return program.find('%') == std::string::npos ? quoted : std::string(kEnv) + " " + quoted;
}

}  // namespace

std::string DesktopExecValue(const std::filesystem::path& program, std::string_view argument) {
  // Only the program is quoted. The argument goes in as it stands, so a blank in it would separate
  // words.
  std::string line = QuotedProgram(program.string());
  if (!argument.empty()) {
    line += ' ';
    line += argument;
  }
  // This has to come last, since it also escapes the backslashes the quoting added: a$b becomes
  // "a\$b" and then "a\\$b".
  return ExecStringValue(line);
}

std::string DesktopExecLine(const std::vector<std::string>& words) {
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    // An empty word still yields a pair of quotes, which DesktopExecWords reads back as an empty
    // word.
    line += i == 0 ? QuotedProgram(words[i]) : QuotedWord(words[i]);
  }
  return ExecStringValue(line);
}

// Undoes the two layers in the reverse order of writing: first the string escapes into line, then
// quotes, blanks and %% into words.
std::vector<std::string> DesktopExecWords(std::string_view exec_value) {
  const std::string_view value = exec_value;
  std::string line;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      line += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': line += ' '; break;
      case 'n': line += '\n'; break;
      case 't': line += '\t'; break;
      case 'r': line += '\r'; break;
      case '\\': line += '\\'; break;
      // An unknown escape keeps its backslash, so \$ written with a single one still reaches the
      // second pass as an escaped $.
      default: line += '\\', line += value[i];
    }
  }
  std::vector<std::string> words;
  std::string word;
  // in_word tells an empty quoted word from a run of blanks: a "" b gives three words, while extra
  // blanks between a and b add none.
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Tested before the quote rules, so %% is read alike inside and outside quotes; a single %
    // stays as it is.
    if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
      word += '%';
      in_word = true;
      ++i;
    } else if (quoted && c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else if (c == '"') {
      // A quote does not end the word: a"b c"d is the one word ab cd.
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quoted) return {};
  if (in_word) words.push_back(word);
  return words;
}

std::filesystem::path DesktopExecProgram(std::string_view exec_value) {
  const std::vector<std::string> words = DesktopExecWords(exec_value);
  if (words.empty()) return {};
  // With nothing after it, env itself is the program.
  return words.size() > 1 && words[0] == kEnv ? words[1] : words[0];
}

std::string DesktopEntryValue(std::string_view text, std::string_view key) {
  std::string found;
  // The first match wins, and found is a copy that outlives text. A missing key and an empty value
  // both give an empty string.
  VisitEntryKeys(text, [&](std::string_view k, std::string_view v) {
    if (k != key) return true;
    found = v;
    return false;
  });
  return found;
}

bool DesktopEntryEnabled(std::string_view text) {
  bool enabled = true;
  // The first key that switches the entry off ends the walk, so no later line can turn it on
  // again. Values are compared exactly: "True" does not count as "true".
  VisitEntryKeys(text, [&](std::string_view key, std::string_view value) {
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      enabled = false;
    }
    return enabled;
  });
  return enabled;
}

}  // namespace velmora::platform
