// The document writer against the JSON library's own writer, for strings that need escapes or
// are not valid UTF-8, and the compact form the file holds reading back as the same state.
#include "app/servers_document.h"

#include <gtest/gtest.h>

#include "app/servers_store.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using Json = nlohmann::json;

// The document as the JSON library writes it from a tree of the same members.
Json Tree(const StoredState& s) {
  Json root = Json::object();
  Json servers = Json::array();
  for (const Node& n : s.nodes) {
    Json obj = {{"name", n.name}, {"url", n.url}, {"source", n.source}, {"fav", n.fav}};
    if (!n.alias.empty()) obj["alias"] = n.alias;
    obj["ping"] = n.ping == kPingNever ? Json(nullptr) : Json(n.ping);
    servers.push_back(obj);
  }
  root["servers"] = servers;
  root["expire"] = s.expire;
  root["sub_url"] = s.sub_url;
  root["sub_name"] = s.sub_name;
  root["selected_url"] = s.selected_url;
  root["settings"] = SettingsObject(s.settings);
  return root;
}

// The library's compact dump with the "servers" member moved to the end, as the file has it.
std::string CompactWithListLast(Json tree) {
  const auto replace = Json::error_handler_t::replace;
  const std::string servers = tree["servers"].dump(-1, ' ', false, replace);
  tree.erase("servers");
  std::string out = tree.dump(-1, ' ', false, replace);
  out.pop_back();
  return out + ",\"servers\":" + servers + "}";
}

TEST(ServersDocument, WritesWhatTheJsonLibraryWritesInBothLayouts) {
  const std::string strings[] = {
      "plain",
      "Германия 🇩🇪",
      "quote \" and backslash \\",
      "controls \x01\b\t\n\f\r\x1f end",
      "del \x7f and C1 \xc2\x85",
      "bad utf-8 \xff\xfe and cut \xd0",
      "overlong \xc0\xaf and surrogate \xed\xa0\x80",
      "",
  };
  StoredState s;
  int i = 0;
  for (const std::string& text : strings) {
    Node n;
    n.name = text;
    n.alias = i % 2 ? text : "";
    n.url = "trojan://pw@h" + std::to_string(i) + ":443#" + text;
    n.source = i % 3 ? "sub" : "manual";
    n.ping = i % 4 == 0 ? kPingNever : i % 4 == 1 ? kPingFailed : 17 * i;
    n.fav = i % 2 == 0;
    s.nodes.push_back(n);
    ++i;
  }
  // Each byte the writer escapes or checks, after 0 to 16 plain bytes: in the first, a middle or
  // the last eight-byte word of the text, and after the words.
  for (const char* special : {"\"", "\\", "\x01", "\x1f", "\x7f", "\xc2\x85", "\xff"}) {
    for (size_t plain = 0; plain <= 16; ++plain) {
      Node n;
      n.name = std::string(plain, 'a') + special + "bcdefgh";
      n.url = "vless://u@h:1#" + std::to_string(plain) + n.name;
      n.source = "manual";
      s.nodes.push_back(n);
    }
  }
  s.sub_name = strings[2];
  s.expire = "до 01.01.2027";
  s.selected_url = s.nodes[3].url;
  s.settings.dns = strings[3];
  const Json tree = Tree(s);
  const auto replace = Json::error_handler_t::replace;
  EXPECT_EQ(SerializeServers(s), tree.dump(2, ' ', false, replace));
  EXPECT_EQ(CompactServersText(s), CompactWithListLast(tree));
  EXPECT_GE(CompactSizeBound(s), CompactServersText(s).size());

  StoredState empty;
  EXPECT_EQ(SerializeServers(empty), Tree(empty).dump(2, ' ', false, replace));
  EXPECT_EQ(CompactServersText(empty), CompactWithListLast(Tree(empty)));
}

TEST(ServersDocument, TheCompactFileReadsBackAsTheState) {
  StoredState s;
  for (int i = 0; i < 3; ++i) {
    Node n;
    n.name = "Узел " + std::to_string(i);
    n.url = "vless://id@h" + std::to_string(i) + ":443?type=ws#N";
    n.ping = i == 0 ? kPingNever : 40 + i;
    n.fav = i == 1;
    n.alias = i == 2 ? "мой" : "";
    s.nodes.push_back(n);
  }
  s.selected_url = s.nodes[1].url;
  s.settings.lang = "en";
  const std::string compact = CompactServersText(s);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_LT(compact.size(), SerializeServers(s).size());
  bool parsed = false;
  EXPECT_EQ(ParseServersText(compact, &parsed), s);
  EXPECT_TRUE(parsed);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The streaming reader keeps the loader's rules where a stream differs from a tree: a later
// duplicate member wins (even of the wrong type), nested values are passed over at any depth,
// and a document that breaks off gives the initial state.
TEST(ServersRead, DuplicatesNestingAndTruncation) {
  struct Case {
    const char* text;
    std::vector<std::string> urls;
    int32_t first_ping;
    std::string first_name;
    std::string sub_url;
    std::string lang;
    bool parsed;
  };
  const Case cases[] = {
      {R"({"servers":[{"url":"a","ping":5,"ping":"x"}]})", {"a"}, kPingNever, "", "", "ru", true},
      {R"({"servers":[{"url":"a","ping":"x","ping":5}]})", {"a"}, 5, "", "", "ru", true},
      {R"({"servers":[{"url":"a"}],"servers":[{"url":"b","name":"B"}]})", {"b"}, kPingNever, "B", "", "ru", true},
      {R"({"servers":[{"url":"a","name":{"deep":[1,{"name":"x"}]},"ping":7}]})", {"a"}, 7, "", "", "ru", true},
      {R"({"sub_url":"x","sub_url":7,"servers":[]})", {}, 0, "", "", "ru", true},
      {R"({"settings":{"lang":"en"},"settings":5})", {}, 0, "", "", "ru", true},
      {R"({"settings":{"lang":"ru","x":{"y":[1,2,{"lang":"xx"}]},"lang":"en"},"sub_url":"s"})", {}, 0, "", "s", "en", true},
      {R"([{"url":"a"},[{"url":"b"}],"c",{"url":"c","url":"d"}])", {"a", "d"}, kPingNever, "", "", "ru", true},
      {R"({"servers":[{"url":"a"}],"junk":{"servers":[{"url":"z"}]}})", {"a"}, kPingNever, "", "", "ru", true},
      {R"({"servers":[{"url":"a"}])", {}, 0, "", "", "ru", false},
  };
  for (const Case& c : cases) {
    bool parsed = !c.parsed;
    const StoredState s = ParseServersText(c.text, &parsed);
    EXPECT_EQ(parsed, c.parsed) << c.text;
    std::vector<std::string> urls;
    for (const Node& n : s.nodes) urls.push_back(n.url);
    EXPECT_EQ(urls, c.urls) << c.text;
    if (!s.nodes.empty()) {
      EXPECT_EQ(s.nodes[0].ping, c.first_ping) << c.text;
      EXPECT_EQ(s.nodes[0].name, c.first_name) << c.text;
    }
    EXPECT_EQ(s.sub_url, c.sub_url) << c.text;
    EXPECT_EQ(s.settings.lang, c.lang) << c.text;
  }
}

// A file is read in pieces: whatever byte of an escape or of a multi-byte character falls on a
// piece's boundary, the file reads as its text does; a file that breaks off, or has no bytes,
// reads as today.
TEST(ServersRead, AFileReadInPiecesGivesTheStateItsTextGives) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "servers.json";
  // One pattern is 12 bytes in the file ("é" 2, \" 2, \\ 2, \u0001 6); twelve shifts put each
  // of its bytes on every boundary.
  std::string pattern_run;
  for (int i = 0; i < 9000; ++i) pattern_run += "\xc3\xa9\"\\\x01";
  for (int shift = 0; shift < 12; ++shift) {
    StoredState s;
    Node first;
    first.name = std::string(static_cast<size_t>(shift), 'x') + pattern_run;
    first.url = "vless://first";
    s.nodes.push_back(first);
    for (int i = 0; i < 2000; ++i) {
      Node n;
      n.name = "Узел " + std::to_string(i) + std::string(static_cast<size_t>(i % 7), '"');
      n.url = "trojan://pw@h" + std::to_string(i) + ":443#" + std::to_string(i);
      n.ping = i % 5 == 0 ? kPingNever : i;
      n.fav = i % 3 == 0;
      s.nodes.push_back(n);
    }
    s.selected_url = s.nodes[700].url;
    s.settings.lang = "en";
    ASSERT_TRUE(SaveServers(file, s));
    const LoadedServers loaded = ReadServersFile(file);
    EXPECT_EQ(loaded.status, StoreFileStatus::Parsed) << shift;
    EXPECT_TRUE(loaded.state == s) << shift;
  }
  const std::string text = test::ReadFileBytes(file);
  ASSERT_GT(text.size(), 4u * 65536);
  test::WriteFileBytes(file, text.substr(0, text.size() / 2));
  LoadedServers cut = ReadServersFile(file);
  EXPECT_EQ(cut.status, StoreFileStatus::Unparsable);
  EXPECT_TRUE(cut.state == StoredState{});
  test::WriteFileBytes(file, "");
  EXPECT_EQ(ReadServersFile(file).status, StoreFileStatus::Empty);
}

// The head (what a start reads before its first frame) is everything but the list in the file's
// layout; a file of an older layout (the list first), the legacy array, or a list without nodes
// say what they are, and the stored settings come from the whole file when the head lacks them.
TEST(ServersRead, TheHeadHoldsAllButTheListInTheFilesLayout) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "servers.json";
  StoredState s;
  for (int i = 0; i < 3; ++i) {
    Node n;
    n.name = "N" + std::to_string(i);
    n.url = "vless://id@h" + std::to_string(i) + ":443";
    s.nodes.push_back(n);
  }
  s.selected_url = s.nodes[2].url;
  s.sub_url = "https://sub.example/list";
  s.expire = "до 01.01.2027";
  s.settings.lang = "en";
  s.settings.theme = "#a1b2c3";
  StoredState without_list = s;
  without_list.nodes.clear();
  StoredState empty_list = without_list;

  struct Case {
    const char* what;
    std::string text;
    bool whole, settings;
    StoredState head;
  };
  const Case cases[] = {
      {"file layout", CompactServersText(s), false, true, without_list},
      {"older layout", SerializeServers(s), false, false, StoredState{}},
      {"legacy array", R"([{"url":"a"}])", false, false, StoredState{}},
      {"no nodes", CompactServersText(empty_list), true, true, empty_list},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(file, c.text);
    const ServersHead head = ReadServersHead(file);
    EXPECT_EQ(head.whole, c.whole) << c.what;
    EXPECT_EQ(head.settings, c.settings) << c.what;
    EXPECT_EQ(head.file_bytes, c.text.size()) << c.what;
    if (c.settings) {
      EXPECT_TRUE(head.loaded.state == c.head) << c.what;
    }
    EXPECT_TRUE(head.loaded.state.nodes.empty()) << c.what;
  }
  test::WriteFileBytes(file, SerializeServers(s));
  EXPECT_EQ(ReadStoredSettings(file).theme, "#a1b2c3");
  EXPECT_TRUE(ReadServersHead(dir / "absent.json").whole);
}

}  // namespace
}  // namespace velmora
