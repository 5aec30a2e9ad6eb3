// Where the core is looked for: beside the program first, then the data directory's core
// folder; a core put in place later is found by the next look; the texts name both places.
#include <gtest/gtest.h>

#include "base/path_text.h"
#include "core/core_location.h"
#include "platform/child_process.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::TempDir;

// The four cases cover each combination of the two places. Both folders are created every time, so
// what differs between cases is the core file alone. With a core in both places the one beside the
// program wins.
TEST(CoreSearch, TakesTheFirstPlaceThatHoldsACore) {
  const std::string name = "xray" + platform::ExecutableSuffix();
  struct Case {
    bool beside_program;
    bool in_data_dir;
    const char* expected;  // "exe", "data" or "" (none)
  };
  for (const Case& c : {Case{true, true, "exe"}, Case{true, false, "exe"}, Case{false, true, "data"}, Case{false, false, ""}}) {
    TempDir dir;
    const std::filesystem::path exe_core = dir / "app" / "core" / name;
    const std::filesystem::path data_core = dir / "data" / "core" / name;
    std::filesystem::create_directories(exe_core.parent_path());
    std::filesystem::create_directories(data_core.parent_path());
    if (c.beside_program) test::WriteFileBytes(exe_core, "core");
    if (c.in_data_dir) test::WriteFileBytes(data_core, "core");
    // ForClient takes the program's directory and the data directory themselves; the search adds
    // the "core" folder and the file name.
    CoreSearch search = CoreSearch::ForClient(dir / "app", dir / "data");
    search.system_path = false;  // only the places of this test
    const std::string expected = c.expected;
    // An empty tag becomes an empty path, which is how Find reports that no place holds a core.
    const std::filesystem::path want = expected == "exe" ? exe_core : expected == "data" ? data_core : std::filesystem::path();
    EXPECT_EQ(search.Find(), want) << c.beside_program << c.in_data_dir;
    // Nothing found: what the messages and the rights check name is the first place.
    EXPECT_EQ(search.Resolve(), want.empty() ? exe_core : want);
  }
}

// The folder made here has exactly the name a core would have, so a check for mere existence would
// wrongly accept it.
TEST(CoreSearch, ACoreDirectoryIsNotACore) {
  TempDir dir;
  std::filesystem::create_directories(dir / "app" / "core" / ("xray" + platform::ExecutableSuffix()));
  CoreSearch search = CoreSearch::ForClient(dir / "app", dir / "data");
  search.system_path = false;
  EXPECT_TRUE(search.Find().empty());
}

// One search object is asked twice, so a miss must not be remembered. At the first look neither
// core folder exists, which also counts as a plain miss rather than an error.
TEST(CoreSearch, FindsACorePutInTheDataDirectoryAfterwards) {
  TempDir dir;
  CoreSearch search = CoreSearch::ForClient(dir / "app", dir / "data");
  search.system_path = false;
  EXPECT_TRUE(search.Find().empty());
  const std::filesystem::path later = dir / "data" / "core" / ("xray" + platform::ExecutableSuffix());
  std::filesystem::create_directories(later.parent_path());
  test::WriteFileBytes(later, "core");
  EXPECT_EQ(search.Find(), later);
}

TEST(CoreSearch, MissingTextsNameTheProgramsAndTheDataDirectorysPlace) {
  TempDir dir;
  const std::string name = "xray" + platform::ExecutableSuffix();
  CoreSearch search = CoreSearch::ForClient(dir / "app", dir / "data");
  search.system_path = false;
  // The expected paths go through PathToUtf8 as well, so the comparison holds with either
  // platform's separators.
  const std::string beside = PathToUtf8(dir / "app" / "core" / name);
  const std::string data = PathToUtf8(dir / "data" / "core" / name);
  EXPECT_EQ(CoreMissingMessage(search).Ru(), "Не найден " + beside + " рядом с программой и " + data + " в папке данных.");
  EXPECT_EQ(CoreMissingWarning(search).Ru(), "ВНИМАНИЕ: не найден " + beside + " и " + data + " — подключение невозможно.");
  // Turning the system path on adds the closing remark about PATH and leaves both named places as
  // they were.
  search.system_path = true;
  EXPECT_EQ(CoreMissingMessage(search).Ru(),
            "Не найден " + beside + " рядом с программой и " + data + " в папке данных (и xray в PATH).");
  // InDirectory is given the core folder itself, not its parent, and the text then names that one
  // place.
  EXPECT_EQ(CoreMissingMessage(CoreSearch::InDirectory(dir / "app" / "core")).Ru(), "Не найден " + beside + ".");
}

}  // namespace
}  // namespace velmora
