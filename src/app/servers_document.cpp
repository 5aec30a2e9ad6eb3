// The stored document's writer: members in byte order as the JSON library orders them, strings
// escaped exactly as it escapes them (it writes every string that is not plain printable UTF-8).
#include "app/servers_document.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/servers_store.h"
#include "keys/key_bounds.h"

namespace velmora {
namespace {

// Whether any of the eight bytes in word may need a second look: a byte with the high bit, below
// 0x20, or one of '"', '\\' and 0x7f. Exact for ASCII bytes, so a word it passes is plain.
bool WordMayNeedEscape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const auto has_zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHigh;
  return ((word & kHigh) | below_space | has_zero_byte(word ^ ('"' * kOnes)) | has_zero_byte(word ^ ('\\' * kOnes)) |
          has_zero_byte(word ^ (0x7f * kOnes))) != 0;
}

// Text the document holds as it is: printable UTF-8 without a quote or a backslash. Plain ASCII
// passes eight bytes at a time (a long list's bound reads every byte of it on the interface
// thread); from the first word that may need it, each byte is looked at, and the full check runs
// only for text with bytes above ASCII.
bool PlainText(std::string_view text) {
  size_t start = 0;
  for (; start + 8 <= text.size(); start += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + start, sizeof(word));
    if (WordMayNeedEscape(word)) break;
  }
  text.remove_prefix(start);
  bool ascii = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    if (c >= 0x80) ascii = false;
  }
  return ascii || IsPrintableUtf8(text);
}

uint32_t CopyField(char*& at, const std::string& value) {
  std::memcpy(at, value.data(), value.size());
  at += value.size();
  return static_cast<uint32_t>(value.size());
}

// Appends JSON members and values with the library's layout: "key": value, one per line under
// an indent of 2 per level, or all on one line without spaces.
class DocumentWriter {
 public:
  DocumentWriter(std::string& out, bool indented) : out_(out), indented_(indented) {}

  void Open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  void Close(char bracket) {
    --depth_;
    if (!first_) NewLine();
    out_ += bracket;
    first_ = false;
  }
  void Key(std::string_view key) {
    Next();
    out_ += '"';
    out_ += key;
    out_ += indented_ ? "\": " : "\":";
  }
  void Element() { Next(); }
  void String(std::string_view value) {
    if (PlainText(value)) {
      out_ += '"';
      out_ += value;
      out_ += '"';
      return;
    }
    // Escapes and invalid bytes: the library's own writer, so the text stays what it writes.
    out_ += nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  void Bool(bool value) { out_ += value ? "true" : "false"; }
  void Int(int32_t value) { out_ += std::to_string(value); }
  void Null() { out_ += "null"; }
  // A value the library wrote whole at this depth.
  void Raw(const std::string& text) {
    if (!indented_) {
      out_ += text;
      return;
    }
    const std::string indent(static_cast<size_t>(depth_) * 2, ' ');
    for (const char c : text) {
      out_ += c;
      if (c == '\n') out_ += indent;
    }
  }

 private:
  void Next() {
    if (!first_) out_ += ',';
    first_ = false;
    NewLine();
  }
  void NewLine() {
    if (!indented_) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth_) * 2, ' ');
  }

  std::string& out_;
  const bool indented_;
  int depth_ = 0;
  bool first_ = true;
};

// A string as the writer escapes it: plain printable text as it is, anything else at most six
// bytes per byte (a control as \u00XX; an invalid byte becomes U+FFFD, three).
size_t StringSizeBound(std::string_view text) {
  return (PlainText(text) ? text.size() : 6 * text.size()) + 2;
}

// The members' names, punctuation and the longest ping of one node.
constexpr size_t kNodeFrameBytes = 96;
// The document's own members, its settings and the subscription fields' frames.
constexpr size_t kDocumentFrameBytes = 1024;
// A node's ,"sub": member without its value.
constexpr size_t kSubMemberBytes = 8;

}  // namespace

size_t CompactNodeSizeBound(std::string_view name, std::string_view alias, std::string_view url, std::string_view source,
                            std::string_view sub_id) {
  return kNodeFrameBytes + StringSizeBound(name) + StringSizeBound(alias) + StringSizeBound(url) +
         StringSizeBound(source) + (sub_id.empty() ? 0 : kSubMemberBytes + StringSizeBound(sub_id));
}

size_t CompactSizeBound(const Node& node) {
  return CompactNodeSizeBound(node.name, node.alias, node.url, node.source, node.sub_id);
}

size_t CompactSizeBound(const StoredState& state) {
  size_t bytes = kDocumentFrameBytes + StringSizeBound(state.expire) + StringSizeBound(state.sub_url) +
                 StringSizeBound(state.sub_name) + StringSizeBound(state.selected_url) +
                 StringSizeBound(state.settings.dns) + StringSizeBound(state.settings.theme) +
                 StringSizeBound(state.settings.route) + StringSizeBound(state.settings.mode) +
                 StringSizeBound(state.settings.lang) + StringSizeBound(state.settings.ip_prefer) +
                 StringSizeBound(state.settings.ping_method) + StringSizeBound(state.settings.apps_mode);
  // Each user rule: its two strings and the frame of {"action":,"match":,"on":false},.
  for (const UserRule& rule : state.settings.rules) bytes += 48 + StringSizeBound(rule.action) + StringSizeBound(rule.match);
  for (const Node& node : state.nodes) bytes += CompactSizeBound(node);
  // A handful of small objects: their own text, with the member name.
  if (!state.subscriptions.empty()) {
    bytes += 32 + SubscriptionsArray(state.subscriptions).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
  }
  return bytes;
}

StoreSnapshot SnapshotOf(const StoredState& state) {
  StoreSnapshot snapshot;
  FillSnapshot(snapshot, state);
  return snapshot;
}

void FillSnapshot(StoreSnapshot& snapshot, const StoredState& state) {
  FillSnapshotHeader(snapshot, state);
  FillSnapshotNodes(snapshot, state.nodes);
}

void FillSnapshotHeader(StoreSnapshot& snapshot, const StoredState& state) {
  snapshot.header.expire = state.expire;
  snapshot.header.sub_url = state.sub_url;
  snapshot.header.sub_name = state.sub_name;
  snapshot.header.selected_url = state.selected_url;
  snapshot.header.settings = state.settings;
  snapshot.header.subscriptions = state.subscriptions;
}

void FillSnapshotNodes(StoreSnapshot& snapshot, const std::vector<Node>& nodes) {
  size_t bytes = 0;
  for (const Node& node : nodes) {
    bytes += node.name.size() + node.alias.size() + node.url.size() + node.source.size() + node.sub_id.size();
  }
  if (snapshot.text_capacity < bytes) {
    // Left uninitialised: every byte is copied over below. Some room to grow into.
    snapshot.text_capacity = bytes + bytes / 8;
    snapshot.text.reset(new char[snapshot.text_capacity]);
  }
  snapshot.text_size = bytes;
  snapshot.tail.reset();
  snapshot.entries.clear();
  snapshot.entries.reserve(nodes.size());
  char* at = snapshot.text.get();
  for (const Node& node : nodes) {
    StoreSnapshot::Entry entry;
    entry.name_size = CopyField(at, node.name);
    entry.alias_size = CopyField(at, node.alias);
    entry.url_size = CopyField(at, node.url);
    entry.source_size = CopyField(at, node.source);
    entry.sub_size = CopyField(at, node.sub_id);
    entry.ping = node.ping;
    entry.fav = node.fav;
    snapshot.entries.push_back(entry);
  }
}

namespace {

// The nodes of one part of a snapshot, each as an element of the open array.
void WriteNodeEntries(DocumentWriter& w, const StoreSnapshot& snapshot) {
  std::string_view rest(snapshot.text.get(), snapshot.text_size);
  auto take = [&rest](uint32_t size) {
    const std::string_view field = rest.substr(0, size);
    rest.remove_prefix(size);
    return field;
  };
  for (const StoreSnapshot::Entry& e : snapshot.entries) {
    const std::string_view name = take(e.name_size), alias = take(e.alias_size), url = take(e.url_size),
                           source = take(e.source_size), sub = take(e.sub_size);
    w.Element();
    w.Open('{');
    if (!alias.empty()) {
      w.Key("alias");
      w.String(alias);
    }
    w.Key("fav");
    w.Bool(e.fav);
    w.Key("name");
    w.String(name);
    w.Key("ping");
    if (e.ping == kPingNever) {
      w.Null();
    } else {
      w.Int(e.ping);
    }
    w.Key("source");
    w.String(source);
    if (!sub.empty()) {
      w.Key("sub");
      w.String(sub);
    }
    w.Key("url");
    w.String(url);
    w.Close('}');
  }
}

void WriteNodes(DocumentWriter& w, const StoreSnapshot& snapshot) {
  w.Open('[');
  for (const StoreSnapshot* part = &snapshot; part != nullptr; part = part->tail.get()) WriteNodeEntries(w, *part);
  w.Close(']');
}

}  // namespace

std::string DocumentText(const StoreSnapshot& snapshot, bool indented) {
  const StoredState& h = snapshot.header;
  std::string out;
  size_t reserve = 1024;
  for (const StoreSnapshot* part = &snapshot; part != nullptr; part = part->tail.get()) {
    reserve += part->text_size + part->entries.size() * (indented ? 150 : 60);
  }
  out.reserve(reserve);
  DocumentWriter w(out, indented);
  w.Open('{');
  w.Key("expire");
  w.String(h.expire);
  w.Key("selected_url");
  w.String(h.selected_url);
  // The file puts the list last, so that a start reads everything else from the file's head.
  if (indented) {
    w.Key("servers");
    WriteNodes(w, snapshot);
  }
  w.Key("settings");
  w.Raw(SettingsObject(h.settings).dump(indented ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace));
  w.Key("sub_name");
  w.String(h.sub_name);
  w.Key("sub_url");
  w.String(h.sub_url);
  // Only with a subscription to list, so a file without one stays as it always was.
  if (!h.subscriptions.empty()) {
    w.Key("subscriptions");
    w.Raw(SubscriptionsArray(h.subscriptions).dump(indented ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  if (!indented) {
    w.Key("servers");
    WriteNodes(w, snapshot);
  }
  w.Close('}');
  return out;
}

}  // namespace velmora
