// Reading servers.json as a stream of parse events straight into the records, so that a long
// list costs the text and the nodes, not a JSON tree of it as well. The rules are the loader's:
// each member only from its own JSON type (else its initial value), a later duplicate member in
// place of an earlier one, nodes without a url dropped, anything unknown passed over; only the
// settings object, small, is built as a tree for ReadSettingsObject.
#include <limits>
#include <vector>

#include "app/servers_store.h"

namespace velmora {
namespace {

using Json = nlohmann::json;

enum class Scope { RootObject, Servers, Node, Settings, Skip };
enum class RootField { None, Servers, Expire, SubUrl, SubName, SelectedUrl, Settings };
enum class NodeField { None, Name, Url, Source, Fav, Alias, Ping };

class ServersReader : public nlohmann::json_sax<Json> {
 public:
  StoredState state;

  bool null() override { return Scalar(Json(nullptr)); }
  bool boolean(bool value) override { return Scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return Scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Scalar(Json(value)); }
  bool string(string_t& value) override {
    if (Top() == Scope::RootObject) {
      std::string* field = RootString();
      if (field != nullptr) *field = std::move(value);
      return true;
    }
    if (Top() == Scope::Node) {
      std::string* field = NodeString();
      if (field != nullptr) *field = std::move(value);
      return true;
    }
    return Scalar(Json(std::move(value)));
  }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override {
    if (scopes_.empty()) return Push(Scope::RootObject);
    switch (Top()) {
      case Scope::RootObject:
        if (root_field_ != RootField::Settings) return Push(Scope::Skip);
        settings_ = Json::object();
        trees_ = {&settings_};
        return Push(Scope::Settings);
      case Scope::Servers:
        node_ = Node{};
        return Push(Scope::Node);
      case Scope::Settings:
        trees_.push_back(&Insert(Json::object()));
        return Push(Scope::Settings);
      default: return Push(Scope::Skip);
    }
  }
  bool start_array(std::size_t) override {
    if (scopes_.empty()) {  // the legacy list: an array of nodes
      state.expire = kExpireActive;
      return Push(Scope::Servers);
    }
    switch (Top()) {
      case Scope::RootObject: return Push(root_field_ == RootField::Servers ? Scope::Servers : Scope::Skip);
      case Scope::Settings:
        trees_.push_back(&Insert(Json::array()));
        return Push(Scope::Settings);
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
    } else if (Top() == Scope::Settings) {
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
    } else if (closed == Scope::Settings) {
      trees_.pop_back();
      if (trees_.empty()) state.settings = ReadSettingsObject(settings_);
    }
    return true;
  }

  bool Scalar(Json value) {
    switch (Top()) {
      case Scope::Node:
        if (node_field_ == NodeField::Fav && value.is_boolean()) node_.fav = value.get<bool>();
        if (node_field_ == NodeField::Ping) node_.ping = PingValue(value);
        break;
      case Scope::Settings: Insert(std::move(value)); break;
      default: break;  // root scalars, list elements that are no objects, skipped values
    }
    return true;
  }

  // Into the settings tree being built; returns the value where it now lives.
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

  static RootField RootFieldNamed(const std::string& name) {
    if (name == "servers") return RootField::Servers;
    if (name == "expire") return RootField::Expire;
    if (name == "sub_url") return RootField::SubUrl;
    if (name == "sub_name") return RootField::SubName;
    if (name == "selected_url") return RootField::SelectedUrl;
    if (name == "settings") return RootField::Settings;
    return RootField::None;
  }
  static NodeField NodeFieldNamed(const std::string& name) {
    if (name == "name") return NodeField::Name;
    if (name == "url") return NodeField::Url;
    if (name == "source") return NodeField::Source;
    if (name == "fav") return NodeField::Fav;
    if (name == "alias") return NodeField::Alias;
    if (name == "ping") return NodeField::Ping;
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
      case RootField::Settings: state.settings = initial.settings; break;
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
      default: return nullptr;
    }
  }

  std::vector<Scope> scopes_;
  RootField root_field_ = RootField::None;
  NodeField node_field_ = NodeField::None;
  Node node_;
  Json settings_;
  std::vector<Json*> trees_;
  std::string key_;
};

}  // namespace

StoredState ParseServersText(std::string_view text, bool* parsed) {
  ServersReader reader;
  // Room for every node at once (each has a "url" member), so the list never grows by copying.
  size_t members = 0;
  for (size_t at = text.find("\"url\""); at != std::string_view::npos; at = text.find("\"url\"", at + 5)) ++members;
  reader.state.nodes.reserve(members);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (parsed) *parsed = ok;
  if (!ok) return StoredState{};
  reader.state.nodes.shrink_to_fit();
  return std::move(reader.state);
}

}  // namespace velmora
