// velmora-cli takes its language from the environment as the C library does: the first set of
// LC_ALL, LC_MESSAGES and LANG; Russian for "ru...", English otherwise; --lang wins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/texts.h"
#include "support/core_fixtures.h"
#include "support/scoped_env.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

// "explain" of an empty output under the given environment and extra words.
std::string ExplainEmpty(const std::string& words) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "empty.txt", "");
  const std::string out = (dir / "out").string();
  const std::string command =
      test::CliExecutable().string() + " explain " + (dir / "empty.txt").string() + words + " >" + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return test::ReadFileBytes(dir / "out");
}

TEST(CliLanguage, TheEnvironmentChoosesUnlessLangDoes) {
  const std::string ru = Message(TextId::CoreNoDetails).Ru() + "\n";
  const std::string en = Message(TextId::CoreNoDetails).En() + "\n";
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* words;
    const std::string& expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "ru_RU.UTF-8", "", ru},
      {nullptr, nullptr, "en_US.UTF-8", "", en},
      {nullptr, nullptr, nullptr, "", en},             // nothing set: English
      {nullptr, nullptr, "", "", en},                  // set but empty counts as unset
      {"C", nullptr, "ru_RU.UTF-8", "", en},           // LC_ALL first
      {nullptr, "ru_RU.UTF-8", "en_US.UTF-8", "", ru},  // then LC_MESSAGES
      {nullptr, nullptr, "ru_RU.UTF-8", " --lang en", en},
      {nullptr, nullptr, "en_US.UTF-8", " --lang ru", ru},
  };
  for (const Case& c : cases) {
    test::ScopedEnv all("LC_ALL", c.lc_all), messages("LC_MESSAGES", c.lc_messages), lang("LANG", c.lang);
    EXPECT_EQ(ExplainEmpty(c.words), c.expected)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-") << c.words;
  }
}

}  // namespace
}  // namespace velmora
