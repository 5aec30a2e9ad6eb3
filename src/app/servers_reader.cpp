// Reading servers.json as a stream of parse events straight into the records, so that a long
// list costs the nodes, not the file's text and a JSON tree of it as well: a file is read in
// pieces of 64 KiB. The rules are the loader's: each member only from its own JSON type (else its
// initial value), a later duplicate member in place of an earlier one, nodes without a url
// dropped, anything unknown passed over. The small members with readers of their own (the
// settings object) are built as a JSON tree of their value and handed to that reader. A start
// reads the head first: the members before the list, which this client writes last.
//
// A member is added in one of three places: a root string in RootField/RootString, a node field
// in NodeField (a string in NodeString, any other type in NodeScalar), or a small member of any
// shape in kTreeMembers with the function that reads its tree.
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "app/servers_store.h"
#include "platform/file_io.h"

namespace velmora {
namespace {

using Json = nlohmann::json;

// Root members read from a JSON tree of their value, whatever its type; reset gives the initial
// value a later duplicate member starts from.
struct TreeMember {
  const char* name;
  void (*read)(const Json& value, StoredState& state);
  void (*reset)(StoredState& state);
};
const TreeMember kTreeMembers[] = {
    {"settings",
     [](const Json& value, StoredState& state) {
       state.settings = value.is_object() ? ReadSettingsObject(value) : Settings{};
     },
     [](StoredState& state) { state.settings = Settings{}; }},
    {"subscriptions", [](const Json& value, StoredState& state) { state.subscriptions = ReadSubscriptionsArray(value); },
     [](StoredState& state) { state.subscriptions.clear(); }},
};

enum class Scope { RootObject, Servers, Node, Tree, Skip };
enum class RootField { None, Servers, Expire, SubUrl, SubName, SelectedUrl, Tree };
enum class NodeField { None, Name, Url, Source, Fav, Alias, Ping, Sub };

class ServersReader : public nlohmann::json_sax<Json> {
 public:
  StoredState state;
  // The head only: the parse stops at the list's first node (stopped tells it did).
  bool stop_at_list = false;
  bool stopped = false;
  bool settings_read = false;

  bool null() override { return Scalar(Json(nullptr)); }
  bool boolean(bool value) override { return Scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return Scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Scalar(Json(value)); }
  bool string(string_t& value) override {
    // Copied, not moved: the copy has the text's own size, where the parser's buffer has grown
    // by doubling, and the parser keeps its buffer for the next string.
    if (Top() == Scope::RootObject) {
      std::string* field = RootString();
      if (field != nullptr) *field = std::string(value);
      if (root_field_ == RootField::Tree) return TreeValue(Json(std::move(value)));
      return true;
    }
    if (Top() == Scope::Node) {
      std::string* field = NodeString();
      if (field != nullptr) *field = std::string(value);
      return true;
    }
    return Scalar(Json(std::move(value)));
  }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override {
    if (scopes_.empty()) return Push(Scope::RootObject);
    switch (Top()) {
      case Scope::RootObject:
        if (root_field_ != RootField::Tree) return Push(Scope::Skip);
        tree_ = Json::object();
        trees_ = {&tree_};
        return Push(Scope::Tree);
      case Scope::Servers:
        if (stop_at_list) {
          stopped = true;
          return false;
        }
        node_ = Node{};
        return Push(Scope::Node);
      case Scope::Tree:
        trees_.push_back(&Insert(Json::object()));
        return Push(Scope::Tree);
      default: return Push(Scope::Skip);
    }
  }
  bool start_array(std::size_t) override {
    if (scopes_.empty()) {  // the legacy list: an array of nodes
      state.expire = kExpireActive;
      return Push(Scope::Servers);
    }
    switch (Top()) {
      case Scope::RootObject:
        if (root_field_ == RootField::Servers) return Push(Scope::Servers);
        if (root_field_ != RootField::Tree) return Push(Scope::Skip);
        tree_ = Json::array();
        trees_ = {&tree_};
        return Push(Scope::Tree);
      case Scope::Tree:
        trees_.push_back(&Insert(Json::array()));
        return Push(Scope::Tree);
      default: return Push(Scope::Skip);
    }
  }
  bool key(string_t& name) override {
    if (Top() == Scope::RootObject) {
      root_field_ = RootFieldNamed(name);
      ResetRootField();
    } else if (Top() == Scope::Node) {
      node_field_ = NodeFieldNamed(name);
      ResetNodeField();
    } else if (Top() == Scope::Tree) {
      key_ = std::move(name);
    }
    return true;
  }
  bool end_object() override { return Pop(); }
  bool end_array() override { return Pop(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  Scope Top() const { return scopes_.empty() ? Scope::Skip : scopes_.back(); }
  bool Push(Scope scope) {
    scopes_.push_back(scope);
    return true;
  }
  bool Pop() {
    const Scope closed = scopes_.back();
    scopes_.pop_back();
    if (closed == Scope::Node) {
      if (!node_.url.empty()) state.nodes.push_back(std::move(node_));
    } else if (closed == Scope::Tree) {
      trees_.pop_back();
      if (trees_.empty()) return TreeValue(std::move(tree_));
    }
    return true;
  }

  bool Scalar(Json value) {
    switch (Top()) {
      case Scope::Node: NodeScalar(value); break;
      case Scope::Tree: Insert(std::move(value)); break;
      case Scope::RootObject:
        if (root_field_ == RootField::Tree) return TreeValue(std::move(value));
        break;
      default: break;  // other root scalars, list elements that are no objects, skipped values
    }
    return true;
  }
  // A tree member's whole value, read by its member's reader.
  bool TreeValue(Json value) {
    tree_member_->read(value, state);
    settings_read = settings_read || std::string_view(tree_member_->name) == "settings";
    return true;
  }

  // Into the tree being built; returns the value where it now lives.
  Json& Insert(Json value) {
    Json& parent = *trees_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(value);
    return slot;
  }

  static int32_t PingValue(const Json& v) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<uint64_t>();
      return u <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(u) : kPingNever;
    }
    if (v.is_number_integer()) {
      const auto i = v.get<int64_t>();
      const bool fits = i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
      return fits ? static_cast<int32_t>(i) : kPingNever;
    }
    return kPingNever;
  }

  RootField RootFieldNamed(const std::string& name) {
    if (name == "servers") return RootField::Servers;
    if (name == "expire") return RootField::Expire;
    if (name == "sub_url") return RootField::SubUrl;
    if (name == "sub_name") return RootField::SubName;
    if (name == "selected_url") return RootField::SelectedUrl;
    for (const TreeMember& member : kTreeMembers) {
      if (name == member.name) {
        tree_member_ = &member;
        return RootField::Tree;
      }
    }
    return RootField::None;
  }
  static NodeField NodeFieldNamed(const std::string& name) {
    if (name == "name") return NodeField::Name;
    if (name == "url") return NodeField::Url;
    if (name == "source") return NodeField::Source;
    if (name == "fav") return NodeField::Fav;
    if (name == "alias") return NodeField::Alias;
    if (name == "ping") return NodeField::Ping;
    if (name == "sub") return NodeField::Sub;
    return NodeField::None;
  }

  // A later duplicate member replaces an earlier one, even when it has the wrong type.
  void ResetRootField() {
    const StoredState initial;
    switch (root_field_) {
      case RootField::Servers: state.nodes.clear(); break;
      case RootField::Expire: state.expire = initial.expire; break;
      case RootField::SubUrl: state.sub_url.clear(); break;
      case RootField::SubName: state.sub_name.clear(); break;
      case RootField::SelectedUrl: state.selected_url.clear(); break;
      case RootField::Tree: tree_member_->reset(state); break;
      case RootField::None: break;
    }
  }
  void ResetNodeField() {
    const Node initial;
    switch (node_field_) {
      case NodeField::Name: node_.name.clear(); break;
      case NodeField::Url: node_.url.clear(); break;
      case NodeField::Source: node_.source = initial.source; break;
      case NodeField::Fav: node_.fav = initial.fav; break;
      case NodeField::Alias: node_.alias.clear(); break;
      case NodeField::Ping: node_.ping = initial.ping; break;
      case NodeField::Sub: node_.sub_id.clear(); break;
      case NodeField::None: break;
    }
  }
  std::string* RootString() {
    switch (root_field_) {
      case RootField::Expire: return &state.expire;
      case RootField::SubUrl: return &state.sub_url;
      case RootField::SubName: return &state.sub_name;
      case RootField::SelectedUrl: return &state.selected_url;
      default: return nullptr;
    }
  }
  std::string* NodeString() {
    switch (node_field_) {
      case NodeField::Name: return &node_.name;
      case NodeField::Url: return &node_.url;
      case NodeField::Source: return &node_.source;
      case NodeField::Alias: return &node_.alias;
      case NodeField::Sub: return &node_.sub_id;
      default: return nullptr;
    }
  }
  void NodeScalar(const Json& value) {
    switch (node_field_) {
      case NodeField::Fav:
        if (value.is_boolean()) node_.fav = value.get<bool>();
        break;
      case NodeField::Ping: node_.ping = PingValue(value); break;
      default: break;
    }
  }

  std::vector<Scope> scopes_;
  RootField root_field_ = RootField::None;
  const TreeMember* tree_member_ = nullptr;
  NodeField node_field_ = NodeField::None;
  Node node_;
  Json tree_;
  std::vector<Json*> trees_;
  std::string key_;
};

// Counts the "url" members of a text seen in pieces (one may straddle two pieces): each node has
// one, so the list can be given its room at once and never grows by copying.
class UrlMemberCounter {
 public:
  void Add(std::string_view piece) {
    // The needle is longer than what is carried, so whatever the join holds straddles the two.
    std::string join = carry_;
    join.append(piece.substr(0, kCarry));
    Count(join);
    Count(piece);
    if (piece.size() >= kCarry) {
      carry_.assign(piece.substr(piece.size() - kCarry));
    } else {
      carry_.append(piece);
      if (carry_.size() > kCarry) carry_.erase(0, carry_.size() - kCarry);
    }
  }
  size_t count() const { return count_; }

 private:
  static constexpr std::string_view kNeedle = "\"url\"";
  static constexpr size_t kCarry = kNeedle.size() - 1;
  void Count(std::string_view text) {
    for (size_t at = text.find(kNeedle); at != std::string_view::npos; at = text.find(kNeedle, at + kNeedle.size())) {
      ++count_;
    }
  }
  std::string carry_;
  size_t count_ = 0;
};

// The file's bytes for the parser as an input iterator, read in pieces.
class FilePieces {
 public:
  explicit FilePieces(platform::RegularFileReader& file) : file_(file), buffer_(new char[kPiece]) { Fill(); }
  bool AtEnd() const { return at_ == end_; }
  char Current() const { return buffer_[at_]; }
  void Advance() {
    if (++at_ == end_) Fill();
  }
  bool any() const { return any_; }

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator() = default;  // the end
    explicit Iterator(FilePieces* pieces) : pieces_(pieces) {}
    char operator*() const { return pieces_->Current(); }
    Iterator& operator++() {
      pieces_->Advance();
      return *this;
    }
    bool operator==(const Iterator& other) const { return AtEnd() == other.AtEnd(); }

   private:
    bool AtEnd() const { return pieces_ == nullptr || pieces_->AtEnd(); }
    FilePieces* pieces_ = nullptr;
  };

 private:
  static constexpr size_t kPiece = 64 * 1024;
  void Fill() {
    at_ = 0;
    end_ = file_.Read(buffer_.get(), kPiece);
    any_ = any_ || end_ > 0;
  }
  platform::RegularFileReader& file_;
  std::unique_ptr<char[]> buffer_;
  size_t at_ = 0, end_ = 0;
  bool any_ = false;
};

template <typename Iterator>
bool Parse(Iterator first, Iterator last, ServersReader& reader) {
  return Json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
}

// The number of "url" members of the file, read once before it is parsed; 0 when it cannot be read.
size_t UrlMembersOfFile(const std::filesystem::path& path) {
  platform::RegularFileReader file;
  if (file.Open(path, kMaxServersFileBytes) != platform::ReadStatus::Ok) return 0;
  UrlMemberCounter counter;
  std::unique_ptr<char[]> buffer(new char[64 * 1024]);
  while (const size_t got = file.Read(buffer.get(), 64 * 1024)) counter.Add(std::string_view(buffer.get(), got));
  return counter.count();
}

}  // namespace

StoredState ParseServersText(std::string_view text, bool* parsed) {
  ServersReader reader;
  UrlMemberCounter counter;
  counter.Add(text);
  reader.state.nodes.reserve(counter.count());
  const bool ok = Parse(text.begin(), text.end(), reader);
  if (parsed) *parsed = ok;
  if (!ok) return StoredState{};
  reader.state.nodes.shrink_to_fit();
  return std::move(reader.state);
}

namespace {

// The file read into reader (to its end, or to the list's first node when the reader stops
// there); file_bytes receives the file's size.
LoadedServers ReadInto(const std::filesystem::path& path, ServersReader& reader, uint64_t* file_bytes = nullptr) {
  LoadedServers out;
  platform::RegularFileReader file;
  switch (file.Open(path, kMaxServersFileBytes)) {
    case platform::ReadStatus::Missing: return out;
    case platform::ReadStatus::Damaged: out.status = StoreFileStatus::Unparsable; return out;
    case platform::ReadStatus::Ok: break;
  }
  if (file_bytes) *file_bytes = file.size();
  FilePieces pieces(file);
  if (!pieces.any() && file.status() == platform::ReadStatus::Ok) {
    out.status = StoreFileStatus::Empty;
    return out;
  }
  const bool parsed = Parse(FilePieces::Iterator(&pieces), FilePieces::Iterator(), reader);
  if (!(parsed || reader.stopped) || file.status() != platform::ReadStatus::Ok) {
    out.status = StoreFileStatus::Unparsable;
    return out;
  }
  // Fewer nodes than "url" members (a name that holds the word, nodes dropped): the spare room goes.
  reader.state.nodes.shrink_to_fit();
  out.state = std::move(reader.state);
  out.status = StoreFileStatus::Parsed;
  return out;
}

}  // namespace

LoadedServers ReadServersFile(const std::filesystem::path& path) {
  ServersReader reader;
  reader.state.nodes.reserve(UrlMembersOfFile(path));
  return ReadInto(path, reader);
}

ServersHead ReadServersHead(const std::filesystem::path& path) {
  ServersHead head;
  ServersReader reader;
  reader.stop_at_list = true;
  head.loaded = ReadInto(path, reader, &head.file_bytes);
  head.whole = !reader.stopped;
  head.settings = reader.settings_read;
  return head;
}

Settings ReadStoredSettings(const std::filesystem::path& path) {
  ServersHead head = ReadServersHead(path);
  if (head.whole || head.settings) return std::move(head.loaded.state.settings);
  return ReadServersFile(path).state.settings;
}

}  // namespace velmora
