// The caps agree: a pasted text is refused above the download's cap, and a list whose stored
// file the next start would refuse (and then set aside whole) is never taken in: the import says
// so and the list, on screen and on disk, stays as it was. What is taken in the next start reads.
#include <gtest/gtest.h>

#include <string>

#include "app/app_harness.h"
#include "base/text.h"
#include "net/http_client.h"

namespace velmora {
namespace {

// Keys whose stored form is about four times their text: every byte of the label is a quote or
// a backslash, which the document escapes both in the name and in the url.
std::string QuotedKeys(size_t text_bytes, int first) {
  std::string label;
  for (int i = 0; i < 500; ++i) label += "\"\\";
  std::string text;
  for (int n = first; text.size() < text_bytes; ++n) {
    text += "trojan://pw@h" + std::to_string(n) + ".example:443#" + label + std::to_string(n) + "\n";
  }
  return text;
}

std::string OldList() {
  return R"({"servers":[{"name":"Old","url":"trojan://old@127.0.0.1:1#Old","source":"manual","fav":true}],)"
         R"("selected_url":"trojan://old@127.0.0.1:1#Old"})";
}

TEST(AppListCap, AListTheNextStartCouldNotReadIsRefusedSaidSoAndWhatIsTakenInReadsBack) {
  test::AppHarness h;
  App& app = h.Start(OldList());
  ASSERT_TRUE(h.SettlePings());
  const std::string stored_before = test::ReadFileBytes(app.servers_path);

  const std::string too_large_list =
      "Список слишком велик: сохранённый, он занял бы больше 64 МБ, а больше клиент при запуске не читает. "
      "Ничего не добавлено.";
  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a paste above the download cap", std::string(kMaxHttpBodyBytes + 1, 'x'),
       "Текст больше 32 МБ — это предел и для подписки. Ничего не добавлено."},
      // 17 MiB of keys: well under the paste cap, about 70 MB once stored.
      {"keys whose stored list is over the read cap", QuotedKeys(17u << 20, 0), too_large_list},
  };
  for (const Case& c : cases) {
    app.ImportText(c.text, "clipboard");
    // A long text is read on a worker (17 MiB take seconds, under Wine more).
    ASSERT_TRUE(h.DrainUntil([&] { return !app.import_busy; }, std::chrono::seconds(120))) << c.label;
    EXPECT_EQ(app.Shown(app.import_message), c.message) << c.label;
    ASSERT_EQ(app.state.nodes.size(), 1u) << c.label;
  }
  // The same for a download that would make the list too large.
  SubscriptionResult download;
  download.ok = true;
  for (const std::string& line : SplitLines(QuotedKeys(17u << 20, 0))) {
    if (!line.empty()) download.keys.emplace_back("N", line);
  }
  app.ApplySubscriptionResult("https://sub.example/list", download);
  EXPECT_EQ(app.Shown(app.import_message), too_large_list);
  EXPECT_EQ(app.state.nodes.size(), 1u);
  EXPECT_EQ(app.state.sub_url, "");
  EXPECT_EQ(test::ReadFileBytes(app.servers_path), stored_before);

  // A quarter of that goes in, and the next start reads all of it.
  app.ImportText(QuotedKeys(4u << 20, 0), "clipboard");
  ASSERT_TRUE(h.DrainUntil([&] { return !app.import_busy; }, std::chrono::seconds(120)));
  ASSERT_TRUE(h.SettlePings());
  const size_t taken = app.state.nodes.size();
  ASSERT_GT(taken, 1000u);
  app.Shutdown();
  h.app.reset();
  App& next = h.Start();
  EXPECT_EQ(next.state.nodes.size(), taken);
  EXPECT_EQ(next.state.nodes.front().name, "Old");
}

}  // namespace
}  // namespace velmora
