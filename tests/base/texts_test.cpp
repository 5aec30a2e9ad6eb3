// The catalogue of texts: its rows pinned word for word per language, how a Message renders its
// values, and the event log reading in the language it is shown in.
#include "base/texts.h"

#include <gtest/gtest.h>

#include <string>

#include "base/event_log.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

// "Key<TAB>text" per row in catalogue order, line feeds inside a text written as "\n".
std::string Golden(bool english) {
  std::string out;
  for (size_t i = 0; i < static_cast<size_t>(TextId::Count); ++i) {
    const TextId key = static_cast<TextId>(i);
    out += TextKeyName(key);
    out += '\t';
    for (const char* c = Tr(key, english); *c != '\0'; ++c) {
      if (*c == '\n') {
        out += "\\n";
      } else {
        out += *c;
      }
    }
    out += '\n';
  }
  return out;
}

// One golden file per language: a changed word is one visible line of diff. After a deliberate
// change, the failing run leaves the new table beside the build for review and copying.
TEST(Texts, EveryRowReadsAsItsGoldenFileSays) {
  for (const bool english : {false, true}) {
    const std::string name = english ? "texts_en.txt" : "texts_ru.txt";
    SCOPED_TRACE(name);
    const std::string expected = test::ReadFileBytes(test::SourceDir() / "tests" / "fixtures" / name);
    const std::string actual = Golden(english);
    if (actual != expected) test::WriteFileBytes(test::BinaryDir() / name, actual);
    EXPECT_EQ(actual, expected) << "the new table is in " << (test::BinaryDir() / name).string();
  }
}

TEST(Texts, EveryKeyHasANameAndBothLanguages) {
  for (size_t i = 0; i < static_cast<size_t>(TextId::Count); ++i) {
    const TextId key = static_cast<TextId>(i);
    ASSERT_NE(TextKeyName(key), nullptr) << i;
    EXPECT_NE(std::string(Tr(key, true)), "") << TextKeyName(key);
    EXPECT_NE(std::string(Tr(key, false)), "") << TextKeyName(key);
  }
  EXPECT_EQ(TextKeyName(TextId::Count), nullptr);
}

TEST(Message, RendersItsValuesInTheLanguageAskedFor) {
  struct Case {
    const char* what;
    Message message;
    const char* ru;
    const char* en;
  };
  const Case cases[] = {
      {"verbatim text", Message("Amsterdam #1"), "Amsterdam #1", "Amsterdam #1"},
      {"no values", Message(TextId::ReadyStatus), "Готов к подключению.", "Ready to connect."},
      {"a name and a number", Message(TextId::ActiveWithPing, "NL-1", 42), "Активен: NL-1 [42 ms]",
       "Active: NL-1 [42 ms]"},
      // A lower layer's Message nested as a value follows the language too.
      {"nested", Message(TextId::SubscriptionUnavailable, Message(TextId::HttpTimeout)), "Подписка недоступна: Тайм-аут",
       "Subscription unavailable: Timed out"},
      {"two levels", Message(TextId::ErrorStatus, Message(TextId::WithCode, Message(TextId::GrantFailed), 1)),
       "Ошибка: Не удалось выдать права для TUN. (код 1)", "Error: Granting TUN rights failed. (code 1)"},
      // Braces in a value are the value's own, never a placeholder.
      {"braces in a value", Message(TextId::ActiveStatus, "{0}{1}"), "Активен: {0}{1}", "Active: {0}{1}"},
      {"a missing value reads as nothing", Message(TextId::ActiveStatus), "Активен: ", "Active: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message.Ru(), c.ru) << c.what;
    EXPECT_EQ(c.message.En(), c.en) << c.what;
  }
  EXPECT_TRUE(Message().empty());
  EXPECT_FALSE(Message(TextId::ReadyStatus).empty());
  EXPECT_EQ(Message(TextId::ActiveStatus, "a"), Message(TextId::ActiveStatus, "a"));
  EXPECT_NE(Message(TextId::ActiveStatus, "a"), Message(TextId::ActiveStatus, "b"));
  EXPECT_NE(Message(TextId::ReadyStatus), Message(std::string(Tr(TextId::ReadyStatus, false))));
}

// Entries are kept as key and values: the same log reads in either language, stamps unchanged.
TEST(EventLog, RendersEveryEntryInTheLanguageAskedFor) {
  EventLog log;
  log.Log(Message(TextId::ClientStarted));
  log.Log(Message(TextId::SaveFileFailed, "/data/servers.json", Message(TextId::StoreBusy, "/data/servers.json.lock")));
  log.Log("core: started");
  const std::string ru = log.JoinedText(false);
  const std::string en = log.JoinedText(true);
  EXPECT_NE(ru.find("] Клиент запущен.\n"), std::string::npos) << ru;
  EXPECT_NE(ru.find("] Не удалось сохранить /data/servers.json: другой процесс сохраняет список "
                    "(/data/servers.json.lock)\n"),
            std::string::npos)
      << ru;
  EXPECT_NE(en.find("] Client started.\n"), std::string::npos) << en;
  EXPECT_NE(en.find("] Could not save /data/servers.json: another process is saving the list "
                    "(/data/servers.json.lock)\n"),
            std::string::npos)
      << en;
  EXPECT_NE(en.find("] core: started\n"), std::string::npos) << en;
  EXPECT_EQ(ru.substr(0, 11), en.substr(0, 11));  // the same stamp
}

}  // namespace
}  // namespace velmora
