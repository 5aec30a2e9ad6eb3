// App's node operations end to end: import messages, selection while idle, subscription merge,
// favourites, delete and reset, each leaving servers.json equal to the state in memory.
#include <gtest/gtest.h>

#include "base/path_text.h"
#include "app_harness.h"

namespace velmora {
namespace {

using test::AppHarness;

std::string Key(int n) { return "trojan://pw@h" + std::to_string(n) + ".example:443#N" + std::to_string(n); }
std::string Host(int n) { return "h" + std::to_string(n) + ".example"; }

std::vector<std::string> Urls(const StoredState& state) {
  std::vector<std::string> urls;
  for (const Node& node : state.nodes) urls.push_back(node.url);
  return urls;
}

TEST(AppStart, EmptyListStartsOnImportScreenWithInitialTexts) {
  AppHarness h;
  App& app = h.Start();
  EXPECT_EQ(app.screen, Screen::kImport);
  EXPECT_EQ(app.state, StoredState{});
  EXPECT_EQ(app.Shown(app.import_message), Message(TextId::ImportHint).Ru());
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::ReadyStatus).Ru());
  EXPECT_EQ(app.Shown(app.ip_text), "— . — . — . —");
  EXPECT_EQ(app.Shown(app.country_text), "OFFLINE");
  EXPECT_EQ(app.pings_pending, 0);
  EXPECT_TRUE(h.methods.empty());  // no latency run without nodes
  EXPECT_EQ(app.particles.size(), 110u);
  EXPECT_EQ(app.servers_path, h.dir / "data" / "servers.json");
  EXPECT_EQ(app.core_dir, h.dir.path() / "core");
  EXPECT_EQ(app.assets_dir, h.dir.path() / "assets");
}

TEST(AppImport, EmptyInputMessageDependsOnOrigin) {
  struct Case {
    const char* text;
    const char* origin;
    const char* message;
  };
  const Case cases[] = {
      {"", "clipboard", "Буфер обмена пуст."},
      {" \r\n\t", "clipboard", "Буфер обмена пуст."},
      {"\xEF\xBB\xBF", "qr", "Пустой ввод."},
      {"", "Clipboard", "Пустой ввод."},
  };
  for (const Case& c : cases) {
    AppHarness h;
    App& app = h.Start();
    app.ImportText(c.text, c.origin);
    EXPECT_EQ(app.Shown(app.import_message), c.message);
    EXPECT_EQ(app.Shown(app.status_text), Message(TextId::ReadyStatus).Ru());
    EXPECT_FALSE(std::filesystem::exists(app.servers_path));
  }
}

TEST(AppImport, SameKeyTwiceAddsOnceAndReportsCounts) {
  AppHarness h;
  App& app = h.Start();
  app.ImportText(Key(1), "clipboard");
  EXPECT_EQ(app.Shown(app.import_message), Message(TextId::KeysAddedCount, 1).Ru());
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::KeysAddedCount, 1).Ru());
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::KeysAddedCount, 1).Ru());
  EXPECT_DOUBLE_EQ(app.toast_until, 102.2);
  EXPECT_EQ(app.screen, Screen::kTunnel);
  EXPECT_EQ(app.state.expire, "РУЧНЫЕ КЛЮЧИ");
  ASSERT_TRUE(h.SettlePings());

  h.clock->store(200.0);
  app.status_text = "unchanged";
  app.ImportText(Key(1), "clipboard");
  EXPECT_EQ(app.Shown(app.import_message), Message(TextId::KeysAddedCount, 0).Ru());
  EXPECT_EQ(app.Shown(app.status_text), "unchanged");
  EXPECT_DOUBLE_EQ(app.toast_until, 102.2);  // no new toast
  EXPECT_EQ(app.state.nodes.size(), 1u);
  EXPECT_EQ(h.Stored(), app.state);
}

TEST(AppImport, ErrorsAreCountedQuotedAndLogged) {
  AppHarness h;
  App& app = h.Start();
  app.ImportText(Key(1) + "\nvless://bad\n" + Key(2), "clipboard");
  EXPECT_EQ(app.Shown(app.import_message),
            Message(TextId::KeysAddedWithErrors, 2, 1, "vless:// — в ссылке нет порта").Ru());
  EXPECT_NE(
      app.log.JoinedText(app.IsEnglish()).find(Message(TextId::KeyRejected, "vless:// — в ссылке нет порта").Ru()),
      std::string::npos);

  // Only unusable text: nothing saved, no run, the single decoder message.
  AppHarness h2;
  App& empty = h2.Start();
  empty.ImportText("just some words", "clipboard");
  const std::string counted = Message(TextId::KeysAddedWithErrors, 0, 1, "").Ru();  // "...: 1 ()"
  EXPECT_EQ(empty.import_message.Ru().rfind(counted.substr(0, counted.size() - 1), 0), 0u) << empty.import_message.Ru();
  EXPECT_EQ(empty.screen, Screen::kImport);
  EXPECT_TRUE(h2.methods.empty());
  EXPECT_FALSE(std::filesystem::exists(empty.servers_path));
}

TEST(AppImport, SelectionFollowsImportOnlyWhileIdle) {
  AppHarness h;
  App& app = h.Start();
  app.ImportText(Key(1), "clipboard");
  ASSERT_TRUE(h.SettlePings());
  app.ImportText(Key(1) + "\n" + Key(2) + "\n" + Key(3), "clipboard");
  EXPECT_EQ(app.Shown(app.import_message), Message(TextId::KeysAddedCount, 2).Ru());
  EXPECT_EQ(app.state.selected_url, Key(2));
  ASSERT_TRUE(h.SettlePings());

  app.tunnel_state = TunnelState::Connected;
  app.ImportText(Key(4), "clipboard");
  EXPECT_EQ(app.state.selected_url, Key(2));
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(h.Stored(), app.state);
  app.tunnel_state = TunnelState::Idle;
}

TEST(AppNodes, ManualAliasOnlyForOneKey) {
  AppHarness h;
  App& app = h.Start();
  EXPECT_EQ(app.AddManualNodes({{"N1", Key(1)}}, "  Дом  "), 1);
  EXPECT_EQ(app.AddManualNodes({{"N2", Key(2)}, {"N3", Key(3)}}, "Дом"), 2);
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(app.state.nodes[0].alias, "Дом");
  EXPECT_EQ(app.state.nodes[1].alias, "");
  EXPECT_EQ(app.state.nodes[2].alias, "");
  EXPECT_EQ(h.Stored(), app.state);
}

TEST(AppNodes, SubscriptionMergeThenResetThenManualKey) {
  AppHarness h;
  h.ping->SetLatency(Host(1), 40);
  App& app = h.Start();
  app.AddManualNodes({{"M", Key(9)}}, "");
  app.ApplySubscription("https://sub.example/a", "АКТИВНА", {{"N1", Key(1)}, {"N2", Key(2)}});
  ASSERT_TRUE(h.SettlePings());
  app.RenameNode(Key(1), "Мой");
  app.ToggleFavourite(Key(2));
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::AddedToFavorites).Ru());

  app.ApplySubscription("https://sub.example/a", "ДО 01.01.2030 (5 ДН.)", {{"New1", Key(1)}, {"N2", Key(2)}, {"N3", Key(3)}});
  // The merge keeps the stored values; the new run then measures everything again.
  ASSERT_EQ(Urls(app.state), (std::vector<std::string>{Key(2), Key(1), Key(3), Key(9)}));
  EXPECT_EQ(app.state.nodes[1].alias, "Мой");
  EXPECT_EQ(app.state.nodes[1].name, "New1");
  EXPECT_TRUE(app.state.nodes[0].fav);
  EXPECT_EQ(app.state.nodes[3].source, "manual");
  EXPECT_EQ(app.state.expire, "ДО 01.01.2030 (5 ДН.)");
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(app.state.nodes[1].ping, 40);
  EXPECT_EQ(app.state.nodes[0].ping, -1);
  EXPECT_EQ(h.Stored(), app.state);

  app.state.settings.lang = "en";
  app.ResetAll();
  EXPECT_EQ(app.Shown(app.import_message), Message(TextId::ListCleared).En());
  EXPECT_EQ(app.screen, Screen::kImport);
  EXPECT_EQ(app.state.expire, "НЕТ ПОДПИСКИ");
  EXPECT_EQ(app.state.sub_url, "");
  EXPECT_NE(app.log.JoinedText(app.IsEnglish()).find("Nodes cleared."), std::string::npos);
  EXPECT_EQ(app.state.settings.lang, "en");
  EXPECT_EQ(h.Stored(), app.state);

  app.AddManualNodes({{"N1", Key(1)}}, "");
  EXPECT_EQ(app.state.expire, "РУЧНЫЕ КЛЮЧИ");
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(h.Stored(), app.state);
}

TEST(AppNodes, ResetInRussianAndItsGenerationStopsARunningMeasurement) {
  AppHarness h;
  App& app = h.Start();
  h.ping->Close();
  app.AddManualNodes({{"N1", Key(1)}, {"N2", Key(2)}}, "");
  const uint64_t before = app.ping_generation->load();
  app.ResetAll();
  EXPECT_EQ(app.ping_generation->load(), before + 1);
  EXPECT_EQ(app.pings_pending, 0);
  EXPECT_EQ(app.Shown(app.import_message), Message(TextId::ListCleared).Ru());
  EXPECT_NE(app.log.JoinedText(app.IsEnglish()).find(Message(TextId::NodesClearedLog).Ru()), std::string::npos);
  h.ping->Open();
  // The stale run's results change nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  app.ui_queue->Drain();
  EXPECT_TRUE(app.state.nodes.empty());
  EXPECT_EQ(app.pings_pending, 0);
}

TEST(AppNodes, FavouritesToastsInBothLanguagesAndOrder) {
  AppHarness h;
  App& app = h.Start();
  app.AddManualNodes({{"1", Key(1)}, {"2", Key(2)}, {"3", Key(3)}, {"4", Key(4)}, {"5", Key(5)}}, "");
  ASSERT_TRUE(h.SettlePings());
  app.ToggleFavourite(Key(5));
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::AddedToFavorites).Ru());
  EXPECT_EQ(Urls(app.state), (std::vector<std::string>{Key(5), Key(1), Key(2), Key(3), Key(4)}));
  EXPECT_EQ(h.Stored(), app.state);
  app.ToggleFavourite(Key(5));
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::RemovedFromFavorites).Ru());
  app.state.settings.lang = "en";
  app.ToggleFavourite(Key(3));
  EXPECT_EQ(app.Shown(app.toast_text), "Added to favorites");
  app.ToggleFavourite(Key(3));
  EXPECT_EQ(app.Shown(app.toast_text), "Removed from favorites");
  EXPECT_EQ(h.Stored(), app.state);
}

TEST(AppNodes, DeleteMovesSelectionAndTheLastOneReturnsToImport) {
  AppHarness h;
  App& app = h.Start();
  app.AddManualNodes({{"1", Key(1)}, {"2", Key(2)}}, "");
  ASSERT_TRUE(h.SettlePings());
  app.DeleteNode(Key(1));
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::NodeDeleted).Ru());
  EXPECT_EQ(app.state.selected_url, Key(2));
  EXPECT_EQ(app.screen, Screen::kTunnel);
  EXPECT_EQ(h.Stored(), app.state);
  app.DeleteNode(Key(2));
  EXPECT_EQ(app.state.selected_url, "");
  EXPECT_EQ(app.screen, Screen::kImport);
  EXPECT_EQ(h.Stored(), app.state);
}

TEST(AppNodes, ChooseNodeSelectsSavesAndClosesThePanel) {
  AppHarness h;
  App& app = h.Start();
  app.AddManualNodes({{"1", Key(1)}, {"2", Key(2)}}, "");
  ASSERT_TRUE(h.SettlePings());
  app.nodes_open = true;
  const uint64_t attempt = app.current_attempt;
  app.ChooseNode(Key(2));
  EXPECT_EQ(app.state.selected_url, Key(2));
  EXPECT_FALSE(app.nodes_open);
  EXPECT_EQ(app.current_attempt, attempt);  // idle: no connection
  EXPECT_EQ(h.Stored(), app.state);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AppSave, AFailedSaveIsLoggedToastedOnceAndKeptUntilASaveSucceeds) {
  using test::AppHarness;
  AppHarness h;
  // A damaged servers.json (a directory) that cannot be set aside, because a directory holds
  // the set-aside name too: every save fails, on every system.
  std::filesystem::create_directories(h.dir / "data" / "servers.json" / "a");
  std::filesystem::create_directories(h.dir / "data" / "servers.json.corrupt" / "b");
  App& app = h.Start();
  app.ImportText("trojan://pw@h1.example:443#N1", "paste");
  ASSERT_FALSE(app.Shown(app.save_error).empty());
  // The import's own success toast does not cover the failure.
  EXPECT_EQ(app.Shown(app.toast_text), "Не удалось сохранить список: " + app.Shown(app.save_error));
  const std::string line = "Не удалось сохранить " + PathToUtf8(app.servers_path) + ": " + app.Shown(app.save_error);
  EXPECT_EQ(Count(app.log.JoinedText(app.IsEnglish()), line), 1u) << app.log.JoinedText(app.IsEnglish());
  ASSERT_TRUE(h.SettlePings());

  // Saves that keep failing are logged each time, without another toast.
  h.clock->store(110.0);
  app.ImportText("trojan://pw@h2.example:443#N2", "paste");
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::KeysAddedCount, 1).Ru());
  EXPECT_GE(Count(app.log.JoinedText(app.IsEnglish()), line), 2u);
  ASSERT_TRUE(h.SettlePings());

  // Once the obstacle is gone the next save goes through and the failure is over.
  std::filesystem::remove_all(h.dir / "data" / "servers.json.corrupt");
  app.ToggleFavourite("trojan://pw@h1.example:443#N1");
  EXPECT_TRUE(app.Shown(app.save_error).empty());
  EXPECT_EQ(h.Stored().nodes.size(), 2u);
  EXPECT_TRUE(std::filesystem::is_directory(h.dir / "data" / "servers.json.corrupt" / "a"));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A long pasted text is read on a worker: the paste returns at once saying so, the keys arrive
// in one step, and a list cleared meanwhile does not get them.
TEST(AppImport, ALongTextIsReadOnAWorkerAndAddedInOneStep) {
  test::AppHarness h;
  App& app = h.Start();
  std::string text;
  int count = 0;
  // Above what is read at once, under 1 MB; long names make it that long with about 1,300 keys
  // instead of 7,500, which a sanitizer build on a loaded machine took more than 10 s to add.
  const std::string padding(200, 'x');
  while (text.size() < (300u << 10)) {
    text += "trojan://pw@h" + std::to_string(count) + ".example:443#N" + std::to_string(count) + padding + "\n";
    ++count;
  }
  app.ImportText(text, "clipboard");
  EXPECT_TRUE(app.import_busy);
  EXPECT_EQ(app.Shown(app.import_message), Message(TextId::ReadingKeys, 1).Ru());
  EXPECT_TRUE(app.state.nodes.empty());
  app.ImportText("trojan://pw@other.example:443#Other", "clipboard");  // one text at a time
  ASSERT_TRUE(h.DrainUntil([&] { return !app.import_busy; }));
  EXPECT_EQ(app.state.nodes.size(), static_cast<size_t>(count));
  EXPECT_EQ(app.Shown(app.import_message), "Добавлено ключей: " + std::to_string(count));
  ASSERT_TRUE(h.SettlePings());

  app.ResetAll();
  app.ImportText(text, "clipboard");
  app.ResetAll();  // while it is read
  EXPECT_FALSE(app.import_busy);
  EXPECT_TRUE(h.DrainUntil([&] { return app.BackgroundTasks() == 0; }));
  app.ui_queue->Drain();
  EXPECT_TRUE(app.state.nodes.empty());
}

// A long text is taken as the worker prepared it: the list, the stored file and the latency run
// are those of adding its keys one by one (repeats dropped, keys the list holds left out), into an
// empty list or one holding nodes (a star, an alias, two of the keys). When the list is not the
// one the worker started with by the time the keys arrive, they are added as ever, next to what
// came meanwhile.
TEST(AppImport, ALongTextEndsAsAddingItsKeysWould) {
  std::string text;
  KeyList keys;
  for (int i = 0; text.size() < (300u << 10); ++i) {
    const std::string key = "trojan://pw@h" + std::to_string(i) + ".example:443#N" + std::to_string(i);
    keys.emplace_back("N" + std::to_string(i), key);
    text += key + "\n";
    if (i % 100 == 0) text += key + "\n";  // a repeat
  }
  StoredState held;
  for (const std::string& url : {std::string("trojan://pw@kept.example:443#K"), keys[7].second, keys[3].second}) {
    Node node;
    node.name = "Held";
    node.url = url;
    node.source = "manual";
    held.nodes.push_back(node);
  }
  held.nodes[0].fav = true;
  held.nodes[1].alias = "Mine";
  held.selected_url = held.nodes[0].url;
  held.expire = kExpireManual;
  struct Case {
    const char* what;
    StoredState stored;
    std::function<void(App&)> meanwhile;  // while the text is read
  };
  const Case cases[] = {
      {"empty list", {}, nullptr},
      {"list with nodes", held, nullptr},
      {"list renamed meanwhile", held, [](App& app) { app.RenameNode(app.state.nodes[2].url, "Renamed"); }},
      {"list deleted from meanwhile", held, [](App& app) { app.DeleteNode(app.state.nodes[1].url); }},
  };
  for (const Case& c : cases) {
    test::AppHarness h;
    h.ping->Close();
    App& app = h.Start(c.stored.nodes.empty() ? "" : SerializeServers(c.stored));
    app.ImportText(text, "clipboard");
    if (c.meanwhile) c.meanwhile(app);
    StoredState expected = app.state;
    const size_t before = expected.nodes.size();
    const int count = InsertManualNodes(expected, keys, "", true);
    ASSERT_TRUE(h.DrainUntil([&] { return !app.import_busy; })) << c.what;
    EXPECT_TRUE(h.Stored() == expected) << c.what;
    for (Node& node : expected.nodes) node.ping = kPingNever;  // the whole list is measured again
    EXPECT_TRUE(app.state == expected) << c.what;
    EXPECT_EQ(app.screen, Screen::kTunnel) << c.what;
    EXPECT_EQ(app.pings_pending, static_cast<int>(before) + count) << c.what;
    EXPECT_EQ(app.Shown(app.toast_text), "Добавлено ключей: " + std::to_string(count)) << c.what;
    h.ping->Open();
    ASSERT_TRUE(h.SettlePings()) << c.what;
    for (const Node& node : app.state.nodes) EXPECT_NE(node.ping, kPingNever) << c.what << " " << node.url;
  }
  {
    test::AppHarness h;
    h.ping->Close();
    App& app = h.Start();
    app.ImportText(text, "clipboard");
    StoredState expected;
    const int count = InsertManualNodes(expected, keys, "", true);
    ASSERT_EQ(app.AddManualNodes({{"M", "trojan://pw@meanwhile.example:443#M"}, keys[5]}, ""), 2);  // the manual dialog, meanwhile
    ASSERT_TRUE(h.DrainUntil([&] { return !app.import_busy; }));
    EXPECT_EQ(app.state.nodes.size(), static_cast<size_t>(count) + 1);
    EXPECT_EQ(app.Shown(app.import_message), "Добавлено ключей: " + std::to_string(count - 1));
    EXPECT_TRUE(h.Stored() == app.state);
  }
}

}  // namespace
}  // namespace velmora
