// The contact menu's links: each opens on a worker (the window keeps drawing while a slow
// handler answers), the app's deep link falls back to its web address, and a link nothing opened
// is reported instead of claimed.
#include <gtest/gtest.h>

#include <chrono>

#include "net/endpoints.h"
#include "ui/screen_harness.h"

namespace velmora::test {
namespace {

void Pick(Screens& s, const char* item) {
  s.driver.Click("##contact_btn");
  s.driver.Click(item);
}

void AwaitOpens(Screens& s) {
  ASSERT_TRUE(s.driver.FramesUntil([&] { return s.ui.links.Running() == 0; }));
  s.driver.Frame();  // the answer, drained
}

TEST(ContactLinks, EachItemOpensItsLinkOrSaysThatNothingOpened) {
  const Endpoints e = CurrentEndpoints();
  const std::string failed = "Could not open the link: no program on this system opens it";
  struct Case {
    const char* item;
    std::set<std::string> refused;
    std::vector<std::string> tried;
    std::string toast;
  } cases[] = {
      {"##contact_app", {}, {e.contact_deep_link}, ""},
      {"##contact_app", {e.contact_deep_link}, {e.contact_deep_link, e.contact_app_web}, ""},
      {"##contact_app", {e.contact_deep_link, e.contact_app_web}, {e.contact_deep_link, e.contact_app_web}, failed},
      {"##contact_web", {}, {e.contact_web}, "Opening web version..."},
      {"##contact_web", {e.contact_web}, {e.contact_web}, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " refusing " + std::to_string(c.refused.size()));
    AppHarness h;
    App& app = h.Start();
    app.state.settings.lang = "en";
    Screens s(app);
    s.desktop.refused = c.refused;
    s.driver.Frame();
    Pick(s, c.item);
    AwaitOpens(s);
    EXPECT_EQ(s.desktop.Opened(), c.tried);
    EXPECT_EQ(app.Shown(app.toast_text), c.toast);
  }
}

TEST(ContactLinks, ASlowHandlerDoesNotHoldTheWindowUp) {
  AppHarness h;
  App& app = h.Start();
  Screens s(app);
  s.desktop.hold_open = true;  // answers only when released (or after 5 s)
  s.desktop.opens = false;
  s.driver.Frame();
  const auto before = std::chrono::steady_clock::now();
  Pick(s, "##contact_web");
  s.driver.Frames(3);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "the frames waited for the handler";
  EXPECT_EQ(s.ui.links.Running(), 1u);
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::OpeningWeb).Ru());
  s.desktop.ReleaseOpens();
  AwaitOpens(s);
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::LinkOpenFailed).Ru());
}

}  // namespace
}  // namespace velmora::test
