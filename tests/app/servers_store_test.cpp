// servers.json: the loader's type rules, the legacy array, the exact written form, atomic saves
// and setting a damaged file aside.
#include "app/servers_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/event_log.h"
#include "platform/file_lock.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
using Json = nlohmann::json;

TEST(ServersLoad, MissingOrBrokenFilesGiveInitialState) {
  TempDir dir;
  EXPECT_EQ(LoadServers(dir / "absent.json"), StoredState{});
  // Some texts are broken JSON, while 42, a string and null are whole documents whose root is
  // neither an object nor an array. The last two carry comments. LoadServers reports no difference
  // between these cases.
  for (const char* text : {"", "{", "not json", "42", "\"text\"", "null", "{\"a\":1} // c", "/* c */ {}"}) {
    WriteFileBytes(dir / "s.json", text);
    EXPECT_EQ(LoadServers(dir / "s.json"), StoredState{}) << text;
  }
}

TEST(ServersLoad, LegacyArray) {
  // The string entry and the node with an empty url are dropped, so one node remains. Its absent
  // members get their defaults, and the literal -2 below pins the number that stands for never
  // measured.
  const StoredState s = ParseServersText(R"([{"name":"A","url":"vless://a"}, "junk", {"url":""}])");
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_EQ(s.nodes[0].name, "A");
  EXPECT_EQ(s.nodes[0].source, "sub");
  EXPECT_EQ(s.nodes[0].ping, -2);
  EXPECT_FALSE(s.nodes[0].fav);
  // An array has no expire member, yet the result is the active text, not the "НЕТ ПОДПИСКИ" a
  // fresh state holds.
  EXPECT_EQ(s.expire, "АКТИВНА");
  EXPECT_EQ(s.settings, Settings{});
}

TEST(ServersLoad, NodeFieldTypeRules) {
  struct Case {
    const char* node;
    int32_t ping;
    bool fav;
    const char* source;
    const char* name;
  };
  // A ping is kept if it is an integer that fits 32 bits, so 12.5, "30" and 99999999999 all become
  // -2. The number 1 does not count as true for fav. A member of the wrong type falls back alone,
  // and the node itself stays.
  const Case cases[] = {
      {R"({"url":"u","ping":40})", 40, false, "sub", ""},
      {R"({"url":"u","ping":-1})", -1, false, "sub", ""},
      {R"({"url":"u","ping":null})", -2, false, "sub", ""},
      {R"({"url":"u","ping":12.5})", -2, false, "sub", ""},
      {R"({"url":"u","ping":"30"})", -2, false, "sub", ""},
      {R"({"url":"u","ping":99999999999})", -2, false, "sub", ""},
      {R"({"url":"u","fav":1,"source":7,"name":["x"]})", -2, false, "sub", ""},
      {R"({"url":"u","fav":true,"source":"manual","name":"N"})", -2, true, "manual", "N"},
  };
  for (const Case& c : cases) {
    const StoredState s = ParseServersText(std::string(R"({"servers":[)") + c.node + "]}");
    ASSERT_EQ(s.nodes.size(), 1u) << c.node;
    EXPECT_EQ(s.nodes[0].ping, c.ping) << c.node;
    EXPECT_EQ(s.nodes[0].fav, c.fav) << c.node;
    EXPECT_EQ(s.nodes[0].source, c.source) << c.node;
    EXPECT_EQ(s.nodes[0].name, c.name) << c.node;
  }
}

TEST(ServersLoad, DropsUnusableNodesKeepsDuplicates) {
  // Of the seven entries, the two with a non-empty string url survive. The loader keeps both
  // copies of "a", although InsertManualNodes would not add such a repeat.
  const StoredState s = ParseServersText(
      R"({"servers":[{"url":""},"str",{"name":"x"},{"url":5},{"url":"a"},{"url":"a"},null]})");
  ASSERT_EQ(s.nodes.size(), 2u);
  EXPECT_EQ(s.nodes[0].url, "a");
  EXPECT_EQ(s.nodes[1].url, "a");
}

TEST(ServersLoad, SettingsTypeRules) {
  struct Case {
    const char* settings;
    bool adblock;
    int32_t url_target;
    std::string dns;
  };
  // adblock takes a real boolean and nothing else, so 0 leaves it at its initial true. url_target
  // is more lenient: true becomes 1, and fractions are cut toward zero, so 1.9 gives 1. Strings, 7
  // and the huge 1e30 fall back to 0. An unknown member does not disturb the dns beside it.
  const Case cases[] = {
      {R"({"adblock":0})", true, 0, "1.1.1.1"},
      {R"({"adblock":false})", false, 0, "1.1.1.1"},
      {R"({"url_target":true})", true, 1, "1.1.1.1"},
      {R"({"url_target":1.9})", true, 1, "1.1.1.1"},
      {R"({"url_target":-1.9})", true, 0, "1.1.1.1"},  // -1: out of range
      {R"({"url_target":"1"})", true, 0, "1.1.1.1"},
      {R"({"url_target":1e30})", true, 0, "1.1.1.1"},
      {R"({"url_target":7})", true, 0, "1.1.1.1"},
      {R"({"dns":8.8})", true, 0, "1.1.1.1"},
      {R"({"dns":"8.8.4.4","unknown":1})", true, 0, "8.8.4.4"},
  };
  for (const Case& c : cases) {
    const StoredState s = ParseServersText(std::string(R"({"settings":)") + c.settings + "}");
    EXPECT_EQ(s.settings.adblock, c.adblock) << c.settings;
    EXPECT_EQ(s.settings.url_target, c.url_target) << c.settings;
    EXPECT_EQ(s.settings.dns, c.dns) << c.settings;
  }
}

TEST(ServersLoad, EachSettingOutsideItsValuesFallsBackAloneToItsInitialValue) {
  // Every value here is refused, and the members beside it in the same file are still read.
  const Settings initial;
  struct Refused {
    const char* member;
    const char* value;
  };
  // The doubled backslash in the dns value puts the JSON escape \n into the text, so the loader
  // sees a real line break inside the address. The trailing space after a colour and the
  // upper-case "EN" show that values are neither trimmed nor changed in case before the check.
  const Refused refused[] = {
      {"theme", "#ZZZZZZ"}, {"theme", "#E11D4"},  {"theme", "red"},         {"theme", "#E11D48 "},
      {"lang", "xx"},       {"lang", "EN"},       {"mode", "tun2"},         {"route", "everything"},
      {"ip_prefer", "v6"},  {"ping_method", "nope"}, {"dns", "not a dns"}, {"dns", "1.1.1.256"},
      {"dns", "1.1.1"},     {"dns", "ftp://x"},   {"dns", "https://a b"},   {"dns", "8.8.8.8\\n--x"},
      {"url_target", "2"},  {"url_target", "-1"},   {"apps_mode", "all"},    {"apps_mode", "ONLY"},
      {"close_action", "hide"}, {"close_action", "TRAY"},
  };
  for (const Refused& r : refused) {
    // url_target is written as a bare number; in quotes it would be refused for its type and its
    // range would go untested.
    const std::string value = std::string(r.member) == "url_target" ? r.value : "\"" + std::string(r.value) + "\"";
    // The tested member comes last. For lang, dns and theme it therefore repeats a good value
    // given earlier in the same object.
    const std::string text = R"({"settings":{"mux":true,"lang":"en","dns":"9.9.9.9","theme":"#00FF00",")" +
                             std::string(r.member) + "\":" + value + "}}";
    Settings expected;
    expected.mux = true;
    expected.lang = "en";
    expected.dns = "9.9.9.9";
    expected.theme = "#00FF00";
    const std::string member = r.member;
    // The later duplicate wins even when it is refused, so these three fall back to the initial
    // value and not to the good one before it. For example, "en" followed by "xx" gives the
    // initial language.
    if (member == "theme") expected.theme = initial.theme;
    if (member == "lang") expected.lang = initial.lang;
    if (member == "dns") expected.dns = initial.dns;
    EXPECT_TRUE(ParseServersText(text).settings == expected) << text;
  }
  // What the client offers, writes or has written before is kept as it stands.
  const Settings kept = ParseServersText(R"({"settings":{"theme":"#a1b2c3","lang":"en","mode":"tun","route":"bypass",
      "ip_prefer":"ipv6","ping_method":"icmp","url_target":1,"dns":"https://dns.google/dns-query"}})").settings;
  // Lower-case hex digits are accepted and stay as written.
  EXPECT_EQ(kept.theme, "#a1b2c3");
  EXPECT_EQ(kept.lang, "en");
  EXPECT_EQ(kept.mode, "tun");
  EXPECT_EQ(kept.route, "bypass");
  EXPECT_EQ(kept.ip_prefer, "ipv6");
  EXPECT_EQ(kept.ping_method, "icmp");
  EXPECT_EQ(kept.url_target, 1);
  EXPECT_EQ(kept.dns, "https://dns.google/dns-query");
  EXPECT_EQ(ParseServersText(R"({"settings":{"apps_mode":"only"}})").settings.apps_mode, "only");
  for (const char* action : {"tray", "quit"}) {
    EXPECT_EQ(ParseServersText(std::string(R"({"settings":{"close_action":")") + action + "\"}}").settings.close_action,
              action);
  }
  // An empty dns is valid and stays empty; it is not replaced by the initial address. Plain IPv4
  // and IPv6 addresses, a host name and addresses with a scheme are also kept unchanged.
  for (const char* dns : {"", "94.140.14.14", "2606:4700:4700::1111", "localhost", "tcp+local://8.8.8.8:53",
                          "quic+local://dns.adguard.com"}) {
    EXPECT_EQ(ParseServersText(std::string(R"({"settings":{"dns":")") + dns + "\"}}").settings.dns, dns);
  }
}

TEST(ServersLoad, RootFieldsReadWithoutNodeArray) {
  // An object in place of the node array gives no nodes, but the members around it are still read.
  // sub_name has the wrong type and falls back alone to empty text.
  const StoredState s = ParseServersText(
      R"({"servers":{},"expire":"до 01.01","sub_url":"https://x","sub_name":7,"selected_url":"a",)"
      R"("settings":{"lang":"en","mode":"tun"}})");
  EXPECT_TRUE(s.nodes.empty());
  EXPECT_EQ(s.expire, "до 01.01");
  EXPECT_EQ(s.sub_url, "https://x");
  EXPECT_EQ(s.sub_name, "");
  EXPECT_EQ(s.selected_url, "a");
  EXPECT_EQ(s.settings.lang, "en");
  EXPECT_EQ(s.settings.mode, "tun");
}

// The two nodes differ in every stored member, and just the second has an alias, which the
// round-trip test depends on. Several settings are moved off their initial values so that a member
// lost on the way would be noticed.
StoredState Sample() {
  StoredState s;
  Node a;
  a.name = "Нидерланды 🇳🇱";
  a.url = "vless://id@h:443#x";
  a.ping = 120;
  a.fav = true;
  Node b;
  b.name = "B";
  b.url = "trojan://p@h:1";
  b.alias = "мой";
  b.source = "manual";
  s.nodes = {a, b};
  s.expire = "РУЧНЫЕ КЛЮЧИ";
  s.sub_name = "Сабка";
  s.selected_url = b.url;
  s.settings.lang = "en";
  s.settings.url_target = 1;
  s.settings.adblock = false;
  s.settings.reduce_motion = true;  // a setting the window alone reads
  return s;
}

TEST(ServersSave, ExactDocument) {
  StoredState s;
  Node n;
  n.name = "Я";
  n.url = "u";
  s.nodes = {n};
  // Pins the indented form byte for byte: members in alphabetical order, two-space steps, null for
  // a ping never measured and no line break at the end. The node's alias and the settings rules,
  // apps_mode and close_action are absent because they hold their initial values.
  const std::string expected =
      "{\n"
      "  \"expire\": \"НЕТ ПОДПИСКИ\",\n"
      "  \"selected_url\": \"\",\n"
      "  \"servers\": [\n"
      "    {\n"
      "      \"fav\": false,\n"
      "      \"name\": \"Я\",\n"
      "      \"ping\": null,\n"
      "      \"source\": \"sub\",\n"
      "      \"url\": \"u\"\n"
      "    }\n"
      "  ],\n"
      "  \"settings\": {\n"
      "    \"adblock\": true,\n"
      "    \"allow_lan\": false,\n"
      "    \"autoconnect\": false,\n"
      "    \"dns\": \"1.1.1.1\",\n"
      "    \"failover\": true,\n"
      "    \"fragment\": false,\n"
      "    \"game_mode\": false,\n"
      "    \"insecure\": false,\n"
      "    \"ip_prefer\": \"ipv4\",\n"
      "    \"lang\": \"ru\",\n"
      "    \"mode\": \"proxy\",\n"
      "    \"mux\": false,\n"
      "    \"ping_method\": \"real\",\n"
      "    \"reduce_motion\": false,\n"
      "    \"route\": \"mixed\",\n"
      "    \"theme\": \"#E11D48\",\n"
      "    \"url_target\": 0\n"
      "  },\n"
      "  \"sub_name\": \"\",\n"
      "  \"sub_url\": \"\"\n"
      "}";
  EXPECT_EQ(SerializeServers(s), expected);
}

TEST(ServersSave, RoundTripAndAliasOnlyWhenSet) {
  TempDir dir;
  const fs::path file = dir / "deep" / "er" / "servers.json";  // parent chain is created
  const StoredState s = Sample();
  ASSERT_TRUE(SaveServers(file, s));
  // Equality shows that the second node's alias was written. Together with the check below that
  // the first and last "alias" are at the same place, this means the member occurs exactly once.
  EXPECT_EQ(LoadServers(file), s);
  const std::string text = ReadFileBytes(file);
  EXPECT_EQ(text.find("\\u"), std::string::npos);  // raw UTF-8
  EXPECT_NE(text.back(), '\n');
  // Only the node with an alias writes one.
  EXPECT_EQ(text.find("\"alias\""), text.rfind("\"alias\""));
  EXPECT_FALSE(fs::exists(dir / "deep" / "er" / "servers.json.tmp"));
}

TEST(ServersSave, RulesRoundTripAndLeaveEveryOlderMemberAsItWas) {
  StoredState with;
  with.settings.rules = {UserRule{"direct", "domain:bank.ru", true}, UserRule{"block", "10.0.0.0/8", false},
                         UserRule{"proxy", "app:C:/Games/game.exe", true}};
  with.settings.apps_mode = "only";
  with.settings.close_action = "tray";
  const std::string text = SerializeServers(with);
  // Covers a switched-off rule as well, whose false must survive the round trip.
  EXPECT_EQ(ParseServersText(text), with);
  // Without the new members the file is what a client without rules or a close answer writes and reads.
  Json doc = Json::parse(text);
  doc["settings"].erase("rules");
  doc["settings"].erase("apps_mode");
  doc["settings"].erase("close_action");
  // The two texts match only if a state with initial values writes none of the three erased
  // members and the new settings alter no other member.
  EXPECT_EQ(doc.dump(2), SerializeServers(StoredState{}));
}

TEST(ServersLoad, RulesThatNoLongerReadAsRulesAreLeftOut) {
  const StoredState s = ParseServersText(R"({"settings":{"rules":[
    {"action":"direct","match":"Domain:Bank.RU"},
    {"action":"off direct","match":"x.example"},
    {"action":"send","match":"domain:a.example","on":true},
    {"action":"block","match":"300.0.0.1"},
    {"action":"proxy","match":"1.2.3.4","on":"yes"},
    "direct domain:text.example",
    {"action":"block","match":"full:ads.example","on":false}]}})");
  EXPECT_EQ(s.settings.rules, (std::vector<UserRule>{UserRule{"direct", "domain:bank.ru", true},
                                                     UserRule{"proxy", "1.2.3.4", true},
                                                     UserRule{"block", "full:ads.example", false}}));
  // Rules given as an object instead of an array read as an empty list.
  EXPECT_EQ(ParseServersText(R"({"settings":{"rules":{"a":1}}})").settings.rules, std::vector<UserRule>{});
}

TEST(ServersSave, InvalidUtf8DoesNotFailTheSave) {
  TempDir dir;
  StoredState s;
  // The byte C3 opens a two-byte UTF-8 character, but a space follows, so the text is invalid.
  s.sub_name = "bad \xC3 byte";
  ASSERT_TRUE(SaveServers(dir / "servers.json", s));
  bool parsed = false;
  // The state is not compared, because the writer puts a replacement character where the bad byte
  // was; what matters is that the file parses.
  ParseServersText(ReadFileBytes(dir / "servers.json"), &parsed);
  EXPECT_TRUE(parsed);
}

TEST(ServersSave, FailedSaveLeavesOldFileIntact) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  ASSERT_TRUE(SaveServers(file, Sample()));
  const std::string before = ReadFileBytes(file);
  // Something at the one temporary name older builds used no longer stops a save: every
  // writer creates a name of its own.
  fs::create_directory(dir / "servers.json.tmp");
  EXPECT_TRUE(SaveServers(file, StoredState{}));
  EXPECT_EQ(LoadServers(file), StoredState{});
  ASSERT_TRUE(SaveServers(file, Sample()));
  // Saving an equal state again gives identical bytes, so the file is a function of the state
  // alone.
  EXPECT_EQ(ReadFileBytes(file), before);
  // A directory stands where the file belongs.
  fs::create_directories(dir / "other.json" / "inside");
  Message reason;
  EXPECT_FALSE(SaveServers(dir / "other.json", Sample(), &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(fs::is_directory(dir / "other.json" / "inside"));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // rfind with position 0 gives 0 exactly when the name starts with the prefix, so this asserts
    // that the failed save left no temporary behind, whatever its suffix.
    EXPECT_NE(entry.path().filename().string().rfind("other.json.tmp", 0), 0u) << entry.path();
  }
  // The target's parent is a file: nothing can be created there.
  WriteFileBytes(dir / "plain", "x");
  // Cleared so that the text from the previous failure cannot satisfy the check below.
  reason = {};
  EXPECT_FALSE(SaveServers(dir / "plain" / "servers.json", Sample(), &reason));
  EXPECT_FALSE(reason.empty());
}

TEST(ServersStore, LogsFailedSaveWithItsReason) {
  TempDir dir;
  WriteFileBytes(dir / "plain", "x");
  ServersStore store(dir / "plain" / "servers.json");
  EventLog log;
  EXPECT_FALSE(store.Save(StoredState{}, log));
  EXPECT_FALSE(store.LastError().empty());
  const std::string shown = (dir / "plain" / "servers.json").string();
  // The logged line must hold the path and the same reason LastError gives, in Russian. The text
  // in front of the bracket is left unchecked.
  EXPECT_NE(log.JoinedText(false).find("] Не удалось сохранить " + shown + ": " + store.LastError().Ru() + "\n"),
            std::string::npos)
      << log.JoinedText(false);
}

TEST(ServersStore, SavesWaitForAnotherWriterAndFailWhenItNeverLetsGo) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  ServersStore store(file);
  store.Load();
  EventLog log;
  platform::FileLock other;
  // A zero wait takes the lock at once or fails. A second lock object in the same process is
  // enough to hold off the store's save.
  ASSERT_EQ(other.Acquire(store.LockPath(), platform::LockMode::Exclusive, 0), platform::LockResult::Held);
  EXPECT_EQ(store.LockPath(), dir / "servers.json.lock");
  // Held throughout the save's wait: the save fails and says so; nothing is written.
  EXPECT_FALSE(store.Save(Sample(), log));
  EXPECT_TRUE(store.LastError().Is(TextId::StoreBusy)) << store.LastError().Ru();
  EXPECT_FALSE(fs::exists(file));
  // Let go during the wait: the save goes through.
  std::thread release([&] {
    // This delay has to stay shorter than the time Save waits for the lock, or the save below
    // would fail as the first one did.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.Release();
  });
  EXPECT_TRUE(store.Save(Sample(), log));
  // The thread uses the lock object by reference and must be joined before either goes out of
  // scope.
  release.join();
  // A save that succeeds clears the busy error left by the failed one.
  EXPECT_TRUE(store.LastError().empty());
  EXPECT_EQ(LoadServers(file), Sample());
}

TEST(ServersStore, ASaveRemovesTemporariesThatKilledWritersLeft) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  WriteFileBytes(dir / "servers.json.tmp", "old build's leftover");
  // Unlike the fixed name above, this one has two numbers after the prefix. One save has to remove
  // both kinds.
  WriteFileBytes(dir / "servers.json.tmp.4242.7", "killed writer's leftover");
  fs::create_directory(dir / "servers.json.tmp.dir");  // not ours to remove
  ServersStore store(file);
  EventLog log;
  ASSERT_TRUE(store.Save(Sample(), log));
  EXPECT_FALSE(fs::exists(dir / "servers.json.tmp"));
  EXPECT_FALSE(fs::exists(dir / "servers.json.tmp.4242.7"));
  EXPECT_TRUE(fs::is_directory(dir / "servers.json.tmp.dir"));
  EXPECT_EQ(LoadServers(file), Sample());
}

TEST(ServersStore, ANonRegularOrOversizedFileIsDamagedAndSetAside) {
  // A directory in the file's place, and a file beyond the cap (sparse, so nothing is written).
  for (const bool directory : {true, false}) {
    TempDir dir;
    const fs::path file = dir / "servers.json";
    if (directory) {
      fs::create_directories(file / "inside");
    } else {
      { std::ofstream create(file, std::ios::binary); }
      // One byte beyond the limit is the smallest size that is refused. The inner block above
      // closes the stream first, so the file exists and is not open when it is resized.
      fs::resize_file(file, kMaxServersFileBytes + 1);
    }
    ServersStore store(file);
    // Load hands out the initial state but also notes that what it found is damaged; the move to
    // the .corrupt name waits for Save.
    EXPECT_EQ(store.Load(), StoredState{}) << directory;
    EventLog log;
    ASSERT_TRUE(store.Save(Sample(), log)) << log.JoinedText(false);
    EXPECT_EQ(LoadServers(file), Sample());
    if (directory) {
      // The directory is moved as a whole, contents included, which frees the name for the new
      // file.
      EXPECT_TRUE(fs::is_directory(dir / "servers.json.corrupt" / "inside"));
    } else {
      EXPECT_EQ(fs::file_size(dir / "servers.json.corrupt"), kMaxServersFileBytes + 1);
    }
  }
}

TEST(ServersStore, DamagedFileIsSetAsideBeforeFirstSave) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  const std::string damaged = "{\"servers\":[{\"url\":\"vless://precious\"}]";  // one byte short
  WriteFileBytes(file, damaged);
  // An earlier set-aside copy occupies the target name, and the newly damaged file has to replace
  // it.
  WriteFileBytes(dir / "servers.json.corrupt", "older");
  ServersStore store(file);
  EXPECT_EQ(store.Load(), StoredState{});
  EXPECT_EQ(ReadFileBytes(file), damaged);  // loading alone changes nothing
  EventLog log;
  ASSERT_TRUE(store.Save(Sample(), log));
  EXPECT_EQ(ReadFileBytes(dir / "servers.json.corrupt"), damaged);
  EXPECT_EQ(LoadServers(file), Sample());
  // The single entry reports the file set aside; a save that succeeds adds none of its own, as the
  // next test confirms.
  EXPECT_EQ(log.ChangeCount(), 1);
  EXPECT_NE(log.JoinedText(false).find("servers.json.corrupt"), std::string::npos);
  // Later saves do not touch the set-aside copy again.
  ASSERT_TRUE(store.Save(StoredState{}, log));
  EXPECT_EQ(ReadFileBytes(dir / "servers.json.corrupt"), damaged);
  EXPECT_EQ(log.ChangeCount(), 1);
}

TEST(ServersStore, ParsableOrEmptyFilesAreNeverSetAside) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  // These load without nodes, much as a damaged file does, so the loaded state cannot tell the two
  // apart. What counts is that the text is empty or parses as JSON, even if its members are of no
  // use.
  for (const char* text : {"", "[]", "42", "{\"servers\":\"odd\"}"}) {
    WriteFileBytes(file, text);
    // A new store for each text, so nothing remembered about the previous file carries over.
    ServersStore store(file);
    store.Load();
    EventLog log;
    ASSERT_TRUE(store.Save(StoredState{}, log));
    EXPECT_FALSE(fs::exists(dir / "servers.json.corrupt")) << text;
    EXPECT_EQ(log.ChangeCount(), 0);
  }
}

TEST(ServersStore, DamagedFileRemovedMeanwhileStillSaves) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  WriteFileBytes(file, "{oops");
  ServersStore store(file);
  store.Load();
  // The store still remembers the damage from Load, but there is nothing left to move. A missing
  // source must not make the save fail.
  fs::remove(file);
  EventLog log;
  ASSERT_TRUE(store.Save(Sample(), log));
  EXPECT_EQ(LoadServers(file), Sample());
}

}  // namespace
}  // namespace velmora
