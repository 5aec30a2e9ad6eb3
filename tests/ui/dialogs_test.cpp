// The six dialogs driven like a user: manual keys (duplicates, refused keys, the name, a
// subscription link, paste, cancel and Escape), rename with Enter, the reset countdown, support
// without its picture, the changelog and the update offer.
#include <gtest/gtest.h>

#include "imgui_internal.h"
#include "support/loopback_http.h"
#include "ui/imgui_compat.h"
#include "base/texts.h"
#include "ui/screen_harness.h"
#include "version.h"

namespace velmora::test {
namespace {

// Drives the dialogs widget by widget: a test starts an App on an AppHarness, wraps it in Screens,
// raises a dialog through a request flag, an app flag or a click, then runs frames and acts on
// widgets by id. Outcomes are read from app.state, from h.Stored(), from the toast, status and
// dialog texts, and from the links the desktop recorded. Key(n) gives distinct keys whose fragment
// N<n> matches the names StartWith uses. Pings are settled after keys are added, before the test
// goes on or ends.
std::string Key(int n) { return "trojan://pw@h" + std::to_string(n) + ".example:443#N" + std::to_string(n); }

// Sets the language before Screens is built, so the compared texts come out in it. With nodes = 2
// the list holds N1 at index 0 and N2 at index 1; with 0 nothing is added and the list starts
// empty.
App& StartWith(AppHarness& h, const char* lang, int nodes) {
  App& app = h.Start();
  app.state.settings.lang = lang;
  KeyList keys;
  for (int i = 1; i <= nodes; ++i) keys.emplace_back("N" + std::to_string(i), Key(i));
  if (!keys.empty()) app.AddManualNodes(keys, "");
  EXPECT_TRUE(h.SettlePings());
  return app;
}

// Opens the manual key dialog with text in its box.
void OpenManual(Screens& s, const std::string& text) {
  // Replaces whatever the box held, so a test that checks kept text must raise the request flag
  // itself.
  s.ui.manual_keys_text = text;
  s.ui.manual_keys_requested = true;
  s.driver.Frames(2);
  // A failed ASSERT returns from this helper only, and the calling test goes on; it also needs the
  // helper to return void.
  ASSERT_TRUE(s.driver.Has("##keys"));
}

TEST(ManualKeysDialog, DuplicatesKeepItOpenAndNewKeysCloseIt) {
  AppHarness h;
  App& app = StartWith(h, "en", 1);
  Screens s(app);
  OpenManual(s, Key(1) + "\n" + Key(2) + "\n" + Key(3) + "\n");
  EXPECT_EQ(s.ui.manual_info, "Keys parsed: 3");
  s.driver.Click("##addm");
  EXPECT_EQ(app.state.nodes.size(), 3u);
  EXPECT_EQ(s.ui.manual_result, "Added: 2, duplicates: 1");
  EXPECT_EQ(app.Shown(app.toast_text), "Keys added: 2");
  EXPECT_TRUE(s.driver.Has("##keys"));
  EXPECT_TRUE(h.SettlePings());

  s.driver.Click("##cancelm");
  OpenManual(s, Key(4) + "\n" + Key(5));
  s.driver.Click("##addm");
  EXPECT_FALSE(s.driver.Has("##keys"));
  EXPECT_EQ(app.state.nodes.size(), 5u);
  EXPECT_EQ(app.Shown(app.toast_text), "Keys added: 2");
  EXPECT_EQ(app.Shown(app.status_text), "Keys added: 2.");
  EXPECT_EQ(s.ui.manual_keys_text, "");
  EXPECT_TRUE(h.SettlePings());
}

// A long text is not read on every edit: the summary gives its size, and ADD hands it to a worker
// as a pasted text is, the dialog closing; the keys arrive in one step.
TEST(ManualKeysDialog, ALongTextIsReadOnAWorkerWhenAdded) {
  AppHarness h;
  App& app = StartWith(h, "en", 0);
  Screens s(app);
  std::string text;
  int count = 0;
  while (text.size() < (300u << 10)) text += Key(++count) + "\n";
  OpenManual(s, text);
  EXPECT_EQ(s.ui.manual_info, "A long text (1 MB): its keys are read when you add them.");
  const ImGuiInputTextState& box = ImGui::GetCurrentContext()->InputTextState;
  EXPECT_GT(box.TextW.Size, static_cast<int>(text.size()));  // the active box's own copy
  s.driver.Click("##addm");
  EXPECT_FALSE(s.driver.Has("##keys"));
  EXPECT_TRUE(app.import_busy);
  EXPECT_EQ(s.ui.manual_keys_text, "");
  s.driver.Frame();
  EXPECT_EQ(box.TextW.Size, 0);  // let go once the box is gone
  EXPECT_EQ(box.InitialTextA.Size, 0);
  ASSERT_TRUE(h.DrainUntil([&] { return !app.import_busy; }));
  EXPECT_EQ(app.state.nodes.size(), static_cast<size_t>(count));
  EXPECT_EQ(app.Shown(app.toast_text), "Keys added: " + std::to_string(count));
  EXPECT_TRUE(h.SettlePings());
}

TEST(ManualKeysDialog, RefusedKeysAreListedAtMostFive) {
  AppHarness h;
  App& app = StartWith(h, "ru", 0);
  Screens s(app);
  std::string text = Key(1) + "\n";
  for (int i = 0; i < 7; ++i) text += "vless://broken" + std::to_string(i) + "\n";
  OpenManual(s, text);
  EXPECT_EQ(s.ui.manual_info, "Распознано ключей: 1, с ошибками: 7");
  s.driver.Click("##addm");
  EXPECT_TRUE(s.driver.Has("##keys"));  // errors keep it open even though a key was added
  EXPECT_EQ(app.state.nodes.size(), 1u);
  const std::string& result = s.ui.manual_result;
  EXPECT_EQ(result.rfind("Добавлено: 1\n• ", 0), 0u) << result;
  size_t bullets = 0;
  for (size_t at = result.find("\n• "); at != std::string::npos; at = result.find("\n• ", at + 1)) ++bullets;
  EXPECT_EQ(bullets, 5u) << result;
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::KeysAddedCount, 1).Ru());
  EXPECT_NE(app.log.JoinedText(app.IsEnglish()).find("Ключ отклонён: "), std::string::npos);
  EXPECT_TRUE(h.SettlePings());

  // Nothing to add at all: only the refusal.
  s.driver.Click("##cancelm");
  app.toast_text = {};
  OpenManual(s, "not a key");
  s.driver.Click("##addm");
  EXPECT_EQ(s.ui.manual_result.rfind("Добавлено: 0\n• ", 0), 0u) << s.ui.manual_result;
  EXPECT_EQ(app.Shown(app.toast_text), "");
}

TEST(ManualKeysDialog, TheNameBecomesTheAliasOfASingleKeyOnly) {
  // Runs once with one key and once with two, each on a fresh app: with two keys the typed name is
  // dropped.
  for (const int count : {1, 2}) {
    SCOPED_TRACE(count);
    AppHarness h;
    App& app = StartWith(h, "en", 0);
    Screens s(app);
    OpenManual(s, count == 1 ? Key(7) : Key(7) + "\n" + Key(8));
    s.driver.Click("##alias");
    // The outer spaces are there to be trimmed; the inner one stays.
    s.driver.Type("  My node ");
    s.driver.Click("##addm");
    // ASSERT, because nodes[0] is read next.
    ASSERT_EQ(app.state.nodes.size(), static_cast<size_t>(count));
    EXPECT_EQ(app.state.nodes[0].alias, count == 1 ? "My node" : "");
    EXPECT_TRUE(h.SettlePings());
  }
}

// The name typed with a subscription link names the subscription once its download brings
// nodes; a download that fails leaves it unnamed (and the name field open).
TEST(ManualKeysDialog, SubscriptionLinkNamesTheSubscriptionOnceItsDownloadAddsNodes) {
  test::LoopbackHttpServer server;
  ASSERT_NE(server.Port(), 0);
  test::ScriptedResponse list;
  list.body = Key(1) + "\n" + Key(2) + "\n";
  server.Route("/sub", list);
  AppHarness h;
  App& app = StartWith(h, "en", 0);
  Screens s(app);
  s.ReadText();
  const std::string refused = "http://127.0.0.1:9/sub";
  for (const std::string& url : {refused, server.Url("/sub")}) {
    SCOPED_TRACE(url);
    OpenManual(s, "  " + url + "  ");
    EXPECT_EQ(s.ui.manual_info, "Subscription URL detected — will be fetched.");
    EXPECT_TRUE(s.driver.Shows("Subscription name (locks after adding)")) << s.driver.ScreenText();
    s.driver.Click("##alias");
    s.driver.Type("Family");
    s.driver.Click("##addm");
    EXPECT_FALSE(s.driver.Has("##keys"));
    EXPECT_EQ(s.ui.manual_keys_text, "");
    ASSERT_TRUE(h.DrainUntil([&] { return !app.fetch_busy; }));
    if (url == refused) {
      EXPECT_EQ(app.state.sub_name, "");
      EXPECT_EQ(h.Stored().sub_name, "");
    }
  }
  EXPECT_EQ(app.state.nodes.size(), 2u);
  EXPECT_EQ(app.state.sub_name, "Family");
  EXPECT_EQ(h.Stored().sub_name, "Family");

  // With a name set the field is locked and shows it; a typed name cannot replace it.
  OpenManual(s, "https://sub.example/x");
  EXPECT_FALSE(s.driver.Has("##alias"));
  EXPECT_TRUE(s.driver.Has("##alias_locked"));
}

TEST(ManualKeysDialog, PasteAppendsOnANewLineAndCancelKeepsTheText) {
  AppHarness h;
  App& app = StartWith(h, "en", 0);
  Screens s(app);
  s.desktop.clipboard = Key(2);
  OpenManual(s, Key(1));
  EXPECT_EQ(s.ui.manual_info, "Keys parsed: 1");
  s.driver.Click("##pastem");
  // The box had no newline at its end, so the paste has to put one in; joined on one line, the two
  // keys would not be counted as 2.
  EXPECT_EQ(s.ui.manual_keys_text, Key(1) + "\n" + Key(2));
  EXPECT_EQ(s.ui.manual_info, "Keys parsed: 2");  // cleared by the paste, so made again

  s.driver.Click("##cancelm");
  EXPECT_FALSE(s.driver.Has("##keys"));
  EXPECT_TRUE(app.state.nodes.empty());
  // Not through OpenManual, which would overwrite the very text being checked.
  s.ui.manual_keys_requested = true;
  s.driver.Frames(2);
  EXPECT_EQ(s.ui.manual_keys_text, Key(1) + "\n" + Key(2));
  EXPECT_EQ(s.ui.manual_info, "Keys parsed: 2");

  // Escape closes as well, and what was typed into the box stays.
  s.driver.Type("\nabc");
  // By default an ImGui text field takes Escape as "restore the text from before the edit", so the
  // check below guards that the typed line survives.
  s.driver.PressKey(ImGuiKey_Escape);
  EXPECT_FALSE(s.driver.Has("##keys"));
  EXPECT_EQ(s.ui.manual_keys_text, Key(1) + "\n" + Key(2) + "\nabc");
}

TEST(RenameDialog, EnterSavesAndAnEmptyNameRestoresTheOriginal) {
  AppHarness h;
  App& app = StartWith(h, "en", 2);
  Screens s(app);
  s.ui.rename_url = Key(2);
  s.ui.rename_input = "N2";
  s.ui.rename_requested = true;
  s.driver.Frames(2);
  ASSERT_TRUE(s.driver.Has("##renamebuf"));
  s.driver.Type("Берлин");  // the field has the focus, its name selected: typing replaces it
  s.driver.PressKey(ImGuiKey_Enter);
  EXPECT_FALSE(s.driver.Has("##renamebuf"));
  EXPECT_EQ(app.state.nodes[1].alias, "Берлин");
  EXPECT_EQ(h.Stored().nodes[1].alias, "Берлин");

  s.ui.rename_input = "Берлин";
  s.ui.rename_requested = true;
  s.driver.Frames(2);
  ImGui::GetIO().KeyCtrl = true;  // the whole name selected, then deleted
  s.driver.PressKey(ImGuiKey_A);
  ImGui::GetIO().KeyCtrl = false;
  s.driver.PressKey(ImGuiKey_Backspace);
  s.driver.Click("##saveren");
  EXPECT_EQ(app.state.nodes[1].alias, "");
  EXPECT_EQ(NodeLabel(app.state.nodes[1]), "N2");

  // Escape and CANCEL leave the name alone.
  for (const bool escape : {true, false}) {
    s.ui.rename_input = "other";
    s.ui.rename_requested = true;
    s.driver.Frames(2);
    if (escape) {
      s.driver.PressKey(ImGuiKey_Escape);
    } else {
      s.driver.Click("##cancelren");
    }
    EXPECT_FALSE(s.driver.Has("##renamebuf"));
    EXPECT_EQ(app.state.nodes[1].alias, "");
  }
}

// A name longer than any fixed buffer, with four-byte characters: saved as it was shown it stays
// the node's own name (nothing stored); an edit keeps every byte of the rest of it.
TEST(RenameDialog, LongNamesAreEditedWholeAndAnUnchangedNameIsNotStored) {
  AppHarness h;
  App& app = h.Start();
  const std::string name =
      "🚀 Германия — Франкфурт-на-Майне, дата-центр № 7, резервный канал 10 Гбит/с, без логов 🛡";
  ASSERT_GT(name.size(), 150u);
  ASSERT_EQ(app.AddManualNodes({{name, Key(1)}}, ""), 1);
  ASSERT_EQ(app.state.nodes[0].name, name);
  Screens s(app);
  const auto open = [&] {
    s.ui.rename_url = Key(1);
    s.ui.rename_input = NodeLabel(app.state.nodes[0]);
    s.ui.rename_requested = true;
    s.driver.Frames(2);
    ASSERT_TRUE(s.driver.Has("##renamebuf"));
  };
  open();
  s.driver.PressKey(ImGuiKey_Enter);
  EXPECT_FALSE(s.driver.Has("##renamebuf"));
  EXPECT_EQ(app.state.nodes[0].alias, "");
  EXPECT_EQ(h.Stored().nodes[0].alias, "");

  open();
  s.driver.PressKey(ImGuiKey_End);
  s.driver.Type(" 2");
  s.driver.PressKey(ImGuiKey_Enter);
  EXPECT_EQ(app.state.nodes[0].alias, name + " 2");
  EXPECT_EQ(h.Stored().nodes[0].alias, name + " 2");
}

TEST(ResetDialog, ConfirmsOnlyAfterFiveSecondsThenClearsTheList) {
  AppHarness h;
  App& app = StartWith(h, "en", 2);
  app.screen = Screen::kSettings;
  Screens s(app);
  s.ReadText();
  ImGui::SetCurrentContext(s.driver.Context());
  ImGui::GetIO().DisplaySize = ImVec2(460, 2000);
  s.driver.Frame();
  s.driver.Click("##resetall");  // the settings screen's last card offers it
  s.driver.Frame();
  ASSERT_TRUE(s.driver.Has("##yes"));
  const double start = h.clock->load();
  for (int left = 5; left >= 1; --left) {
    h.clock->store(start + (5 - left) + 0.5);
    s.driver.Frame();
    EXPECT_EQ(s.driver.Text("##yes"), "Yes (" + std::to_string(left) + "s)");
    s.driver.Click("##yes");
    EXPECT_EQ(app.state.nodes.size(), 2u);  // disabled while counting
  }
  h.clock->store(start + 5);
  s.driver.Frame();
  EXPECT_EQ(s.driver.Text("##yes"), "Yes");
  EXPECT_TRUE(s.driver.Shows("Reset & Clear List?"));
  s.driver.Click("##yes");
  EXPECT_FALSE(s.driver.Has("##yes"));
  EXPECT_TRUE(app.state.nodes.empty());
  EXPECT_TRUE(h.Stored().nodes.empty());
  EXPECT_EQ(app.screen, Screen::kImport);
}

TEST(ResetDialog, NoAndEscapeCloseWithoutChange) {
  for (const bool escape : {true, false}) {
    AppHarness h;
    App& app = StartWith(h, "ru", 1);
    Screens s(app);
    s.ui.reset_requested = true;
    // The countdown runs from this time, so raising the flag by hand means setting it too; with
    // the present time the label starts at the full 5.
    s.ui.reset_requested_at = app.UiNow();
    s.driver.Frames(2);
    EXPECT_EQ(s.driver.Text("##yes"), "Да (5с)");
    if (escape) {
      s.driver.PressKey(ImGuiKey_Escape);
    } else {
      s.driver.Click("##no");
    }
    EXPECT_FALSE(s.driver.Has("##yes"));
    EXPECT_EQ(app.state.nodes.size(), 1u);
  }
}

TEST(SupportDialog, WithoutThePictureSaysWhatIsMissing) {
  AppHarness h;
  App& app = StartWith(h, "en", 0);
  Screens s(app);
  s.ReadText();
  s.driver.Frame();
  s.driver.Click("##sup_btn");
  s.driver.Frame();
  EXPECT_TRUE(s.driver.Shows("Support Project"));
  EXPECT_TRUE(s.driver.Shows("★ Mira K.")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows(Message(TextId::DonationRubles, 200).En()));
  EXPECT_TRUE(s.driver.Shows("assets/donate_qr.png not found"));
  EXPECT_FALSE(s.driver.Shows("Scan to donate"));
  s.driver.Click("##close_sup");
  EXPECT_FALSE(s.driver.Has("##close_sup"));
  // Escape closes it too, as it does the changelog and the update offer.
  for (const char* dialog : {"##close_sup", "##close_cl", "##later"}) {
    SCOPED_TRACE(dialog);
    if (std::string(dialog) == "##close_sup") s.ui.support_requested = true;
    if (std::string(dialog) == "##close_cl") s.ui.changelog_requested = true;
    if (std::string(dialog) == "##later") {
      app.latest_version = "2.0.3";
      app.update_available = true;
    }
    s.driver.Frames(2);
    ASSERT_TRUE(s.driver.Has(dialog));
    s.driver.PressKey(ImGuiKey_Escape);
    EXPECT_FALSE(s.driver.Has(dialog));
  }
}

TEST(ChangelogDialog, ShowsThisVersionsChanges) {
  AppHarness h;
  App& app = StartWith(h, "ru", 0);
  Screens s(app);
  s.ReadText();
  s.ui.changelog_requested = true;
  s.driver.Frames(2);
  EXPECT_TRUE(s.driver.Shows(std::string("ЖУРНАЛ ИЗМЕНЕНИЙ // v") + kDisplayVersion)) << s.driver.ScreenText();
  s.driver.Click("##changelog_text");
  const std::optional<std::string> text = s.driver.ActiveFieldText();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("Версия 2.0.2\n- Добавлена проверка обновлений при запуске.\n", 0), 0u);
  EXPECT_NE(text->find("\n\nВерсия 2.0.0\n"), std::string::npos);
  EXPECT_TRUE(text->ends_with("\n- Улучшена скорость замера пинга.\n"));
  s.driver.Click("##close_cl");
  EXPECT_FALSE(s.driver.Has("##close_cl"));
}

// DOWNLOAD opens only a web link, off the interface thread, and says why nothing opened: a link
// that is no web address, or one no program on the system takes.
TEST(UpdateDialog, OffersTheVersionAndOpensOnlyAWebLink) {
  const std::string refused = "The update's download link is not a web address: it was not opened";
  const std::string failed = "Could not open the link: no program on this system opens it";
  struct Case {
    const char* link;
    bool handled;  // a program takes the link
    bool opened;
    std::string toast;
  } cases[] = {{"https://example.org/VelmoraVPN-2.0.3.zip", true, true, ""},
               {"HTTP://example.org/v.zip", true, true, ""},
               {"https://example.org/v.zip", false, true, failed},
               {"file:///c:/windows/system32/calc.exe", true, false, refused},
               {"", true, false, refused}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    AppHarness h;
    App& app = StartWith(h, "en", 0);
    Screens s(app);
    s.desktop.opens = c.handled;
    s.ReadText();
    app.latest_version = "2.0.3";
    app.download_url = c.link;
    app.changelog = "";
    app.update_available = true;
    s.driver.Frames(2);
    EXPECT_FALSE(app.update_available);  // taken when the dialog opened
    EXPECT_TRUE(s.driver.Shows("Update Available: v2.0.3")) << s.driver.ScreenText();
    s.driver.Click("##update_text");
    EXPECT_EQ(s.driver.ActiveFieldText(), "No details provided.");
    s.driver.Click("##dl");
    EXPECT_FALSE(s.driver.Has("##dl"));
    ASSERT_TRUE(s.driver.FramesUntil([&] { return s.ui.links.Running() == 0; }));
    s.driver.Frame();
    EXPECT_EQ(s.desktop.Opened(), c.opened ? std::vector<std::string>{c.link} : std::vector<std::string>{});
    EXPECT_EQ(app.Shown(app.toast_text), c.toast);
  }

  AppHarness h;
  App& app = StartWith(h, "ru", 0);
  Screens s(app);
  app.latest_version = "2.0.3";
  app.download_url = "https://example.org/x";
  app.changelog = "Новое";
  app.update_available = true;
  s.driver.Frames(2);
  EXPECT_EQ(s.driver.Text("##later"), Message(TextId::LaterButton).Ru());
  s.driver.Click("##update_text");
  EXPECT_EQ(s.driver.ActiveFieldText(), "Новое");
  s.driver.Click("##later");
  EXPECT_FALSE(s.driver.Has("##later"));
  EXPECT_TRUE(s.desktop.opened.empty());
}

}  // namespace
}  // namespace velmora::test
