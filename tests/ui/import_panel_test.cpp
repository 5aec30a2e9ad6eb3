// The import panel driven like a user: paste from the clipboard, the subscription name that
// locks on the first paste, the QR picture path, and the panel while a download runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "qr_pictures.h"
#include "ui/screen_harness.h"

namespace velmora::test {
namespace {

const std::string kTwoKeys = "trojan://pw@h1.example:443#N1\ntrojan://pw@h2.example:443#N2";

TEST(ImportPanel, PasteImportsTheClipboardsKeysAndShowsTheTunnelCard) {
  AppHarness h;
  App& app = h.Start();
  Screens s(app);
  s.driver.Frame();
  EXPECT_EQ(app.screen, Screen::kImport);
  EXPECT_TRUE(s.driver.Has("##import"));
  EXPECT_EQ(s.driver.Text("##paste"), Message(TextId::PasteButton).Ru());

  // An empty clipboard says so and stays on the panel.
  s.driver.Click("##paste");
  EXPECT_EQ(app.Shown(app.import_message), Message(TextId::ClipboardEmpty).Ru());
  EXPECT_EQ(app.screen, Screen::kImport);
  EXPECT_TRUE(app.state.nodes.empty());

  s.desktop.clipboard = kTwoKeys;
  s.driver.Click("##paste");
  ASSERT_EQ(app.state.nodes.size(), 2u);
  EXPECT_EQ(app.state.nodes[0].name, "N1");
  EXPECT_EQ(app.screen, Screen::kTunnel);
  EXPECT_EQ(h.Stored().nodes.size(), 2u);
  EXPECT_TRUE(s.driver.Has("##tunnel"));
  EXPECT_FALSE(s.driver.Has("##import"));
  EXPECT_EQ(s.driver.Text("##conn"), Message(TextId::Connect).Ru());
}

TEST(ImportPanel, TypedNameIsTakenOnceByAPasteThatAddsNodesAndThenShownLocked) {
  AppHarness h;
  App& app = h.Start();
  app.state.settings.lang = "en";
  Screens s(app);
  s.driver.Frame();
  ASSERT_TRUE(s.driver.Has("##subname"));
  EXPECT_FALSE(s.driver.Has("##subname_locked"));

  s.driver.Click("##subname");
  s.driver.Type("  My VPN  ");
  EXPECT_STREQ(s.ui.sub_name_input, "  My VPN  ");
  EXPECT_TRUE(app.state.sub_name.empty());  // typing alone takes nothing

  // A paste that imports nothing (an empty clipboard, text without keys) takes nothing: the
  // field keeps what was typed and stays editable.
  for (const char* clipboard : {"", "no keys here"}) {
    s.desktop.clipboard = clipboard;
    s.driver.Click("##paste");
    EXPECT_EQ(app.state.sub_name, "") << clipboard;
    EXPECT_EQ(h.Stored().sub_name, "") << clipboard;
    EXPECT_TRUE(s.driver.Has("##subname")) << clipboard;
    EXPECT_STREQ(s.ui.sub_name_input, "  My VPN  ");
  }

  // The paste that adds nodes takes it (trimmed) and locks the field.
  s.desktop.clipboard = "trojan://pw@h0.example:443#N0";
  s.driver.Click("##paste");
  EXPECT_EQ(app.state.sub_name, "My VPN");
  EXPECT_EQ(h.Stored().sub_name, "My VPN");
  app.screen = Screen::kImport;  // back on the panel, as after the tunnel card's list was emptied
  s.driver.Frame();
  EXPECT_FALSE(s.driver.Has("##subname"));
  ASSERT_TRUE(s.driver.Has("##subname_locked"));

  // Locked: clicking and typing change nothing, a later paste keeps the first name.
  s.driver.Click("##subname_locked");
  s.driver.Type("other");
  s.desktop.clipboard = kTwoKeys;
  s.driver.Click("##paste");
  EXPECT_EQ(app.state.sub_name, "My VPN");
  EXPECT_EQ(app.state.nodes.size(), 3u);
}

TEST(ImportPanel, QrPictureImportsItsTextOrShowsTheFailure) {
  struct Case {
    const char* lang;
    std::optional<std::string> picked;
    std::optional<std::string> decoded;
    std::string error;
    size_t nodes;
    std::string message;  // empty: the initial message stays
  } cases[] = {
      {"ru", "/pics/key.png", "trojan://pw@h1.example:443#N1", "", 1, "Добавлено ключей: 1"},
      {"en", "/pics/cat.png", std::nullopt, "QR-код на картинке не распознан.", 0, "Error: QR-код на картинке не распознан."},
      {"ru", "/pics/cat.png", std::nullopt, "Не удалось прочитать файл.", 0, "Ошибка: Не удалось прочитать файл."},
      {"ru", std::nullopt, std::nullopt, "", 0, ""},  // the dialog was cancelled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked.value_or("(cancelled)") + " " + c.lang);
    AppHarness h;
    App& app = h.Start();
    app.state.settings.lang = c.lang;
    const std::string initial = app.Shown(app.import_message);
    Screens s(app);
    s.desktop.picked = c.picked;
    s.qr.text = c.decoded;
    s.qr.error = c.error;
    s.driver.Frame();
    s.driver.Click("##qr");
    ASSERT_TRUE(s.AwaitQr());
    EXPECT_EQ(s.desktop.picks, 1);
    EXPECT_EQ(s.desktop.pick_title,
              std::string(c.lang) == "en" ? "Choose a picture" : Message(TextId::PickerTitle).Ru());
    EXPECT_EQ(s.qr.paths, c.picked ? std::vector<std::string>{*c.picked} : std::vector<std::string>{});
    EXPECT_EQ(app.state.nodes.size(), c.nodes);
    EXPECT_EQ(app.Shown(app.import_message), c.message.empty() ? initial : c.message);
    EXPECT_EQ(app.screen, c.nodes > 0 ? Screen::kTunnel : Screen::kImport);
  }
}

// The client's own decoder behind the panel: the dialog's UTF-8 path (here with Cyrillic in it)
// reaches the picture, and its key becomes a manual node.
TEST(ImportPanel, QrPictureThroughTheClientsDecoder) {
  TempDir dir;
  const std::filesystem::path picture = dir / "ключ.png";
  std::filesystem::copy_file(std::filesystem::path(VELMORA_QR_DIR) / "key.png", picture);
  const std::u8string utf8 = picture.u8string();
  AppHarness h;
  App& app = h.Start();
  Screens s(app);
  s.ui.services.decode_qr = ui::FileQrDecoder();
  s.desktop.picked = std::string(utf8.begin(), utf8.end());
  s.driver.Frame();
  s.driver.Click("##qr");
  ASSERT_TRUE(s.AwaitQr());
  ASSERT_EQ(app.state.nodes.size(), 1u) << app.Shown(app.import_message);
  EXPECT_EQ(app.state.nodes[0].url, VELMORA_QR_KEY);
  EXPECT_EQ(app.state.nodes[0].source, "manual");
  EXPECT_EQ(app.screen, Screen::kTunnel);
}

// A picture that takes long to read is read on a worker: the panel goes on drawing and says so,
// the QR button waits, and the outcome is taken once it is there.
TEST(ImportPanel, ASlowQrPictureIsReadWhileThePanelGoesOnDrawing) {
  AppHarness h;
  App& app = h.Start();
  app.state.settings.lang = "en";
  Screens s(app);
  s.desktop.picked = "/pics/big.jpg";
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool open = false;
  s.ui.services.decode_qr = [&](const std::string&, Message&) {
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate_changed.wait(lock, [&] { return open; });
    return std::optional<std::string>("trojan://pw@h1.example:443#N1");
  };
  s.driver.Frame();
  s.driver.Click("##qr");
  s.driver.Frames(3);
  EXPECT_EQ(app.Shown(app.import_message).rfind("Reading the QR code from the picture", 0), 0u) << app.Shown(app.import_message);
  s.driver.Click("##qr");  // no second dialog while the first picture is read
  EXPECT_EQ(s.desktop.picks, 1);
  EXPECT_TRUE(app.state.nodes.empty());
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    open = true;
  }
  gate_changed.notify_all();
  ASSERT_TRUE(s.AwaitQr());
  EXPECT_EQ(app.state.nodes.size(), 1u);
  EXPECT_EQ(app.Shown(app.import_message).find("Reading"), std::string::npos) << app.Shown(app.import_message);
}

TEST(ImportPanel, WhileDownloadingNoButtonReacts) {
  AppHarness h;
  App& app = h.Start();
  app.state.settings.lang = "en";
  Screens s(app);
  s.desktop.clipboard = kTwoKeys;
  s.desktop.picked = "/pics/key.png";
  app.fetch_busy = true;
  s.driver.Frame();
  EXPECT_EQ(s.driver.Text("##paste"), "LOADING...");
  s.driver.Click("##paste");
  s.driver.Click("##qr");
  s.driver.Click("##manual");
  EXPECT_TRUE(app.state.nodes.empty());
  EXPECT_EQ(s.desktop.picks, 0);
  EXPECT_FALSE(s.driver.Has("##keys"));

  app.fetch_busy = false;
  s.driver.Frame();
  EXPECT_EQ(s.driver.Text("##paste"), "+ PASTE FROM CLIPBOARD");
  s.driver.Click("##manual");
  // The request is taken by the manual key dialog, which is open now.
  EXPECT_TRUE(s.driver.Has("##keys"));
}

}  // namespace
}  // namespace velmora::test
