// The .deb this build made, as a user gets it: unpacked with dpkg -x into a temporary root, its
// control fields (Depends computed from the shared libraries the programs need), its files (the
// programs under /usr/lib/velmora with links in /usr/bin, the desktop entry, the hicolor icon),
// nothing that needs root at run time, and the installed client starting: velmora-cli answers
// and velmora's window appears on a private Xvfb display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>

#include "support/core_fixtures.h"
#include "support/test_os.h"
#include "support/test_paths.h"
#include "support/x_display_linux.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::TempDir;
using test::WaitUntil;
using test::Xvfb;

// Runs argv (an absolute program) without a shell and returns what it printed on standard
// output; exit_code receives its exit code.
std::string Capture(const std::vector<std::string>& argv, int& exit_code, const fs::path& scratch) {
  const fs::path out = scratch / "capture.txt";
  exit_code = test::RunTool(argv, 60000, out);
  return test::ReadFileBytes(out);
}

std::string Capture(const std::vector<std::string>& argv, const fs::path& scratch) {
  int code = 0;
  std::string text = Capture(argv, code, scratch);
  EXPECT_EQ(code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "");
  return text;
}

std::vector<std::string> Words(const std::string& text, const std::string& separators) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text + separators.substr(0, 1)) {
    if (separators.find(c) != std::string::npos) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

fs::path TheDeb() {
  for (const auto& e : fs::directory_iterator(VELMORA_PACKAGE_DIR)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("velmora_", 0) == 0 && e.path().extension() == ".deb") return e.path();
  }
  return {};
}

class InstalledDeb : public ::testing::Test {
 protected:
  void SetUp() override {
    deb = TheDeb();
    ASSERT_FALSE(deb.empty()) << "no velmora_*.deb in " << VELMORA_PACKAGE_DIR;
    root = dir / "root";
    ASSERT_EQ(test::RunTool({"/usr/bin/dpkg-deb", "-x", deb.string(), root.string()}, 60000), 0);
  }
  TempDir dir;
  fs::path deb, root;
};

TEST_F(InstalledDeb, ControlNamesThePackageAndEveryLibraryPackageItsProgramsNeed) {
  const std::string control = Capture({"/usr/bin/dpkg-deb", "-f", deb.string()}, dir.path());
  EXPECT_NE(control.find("Package: velmora\n"), std::string::npos) << control;
  EXPECT_NE(control.find(std::string("Version: ") + VELMORA_PACKAGE_VERSION + "\n"), std::string::npos) << control;
  const size_t at = control.find("Depends: ");
  ASSERT_NE(at, std::string::npos) << control;
  std::set<std::string> depends;
  for (const std::string& item : Words(control.substr(at + 9, control.find('\n', at) - at - 9), ",|")) {
    depends.insert(Words(item, " (")[0]);
  }
  // Every shared library the two programs link directly (their NEEDED entries, found where the
  // loader finds them) comes from a package the .deb depends on.
  std::set<std::string> needed;
  for (const char* program : {"velmora", "velmora-cli"}) {
    const std::string binary = (root / "usr/lib/velmora" / program).string();
    std::set<std::string> sonames;
    for (const std::string& line : Words(Capture({"/usr/bin/objdump", "-p", binary}, dir.path()), "\n")) {
      const std::vector<std::string> words = Words(line, " ");
      if (words.size() == 2 && words[0] == "NEEDED") sonames.insert(words[1]);
    }
    EXPECT_FALSE(sonames.empty()) << program;
    for (const std::string& line : Words(Capture({"/usr/bin/ldd", binary}, dir.path()), "\n")) {
      const std::vector<std::string> words = Words(line, " \t");
      if (words.size() < 3 || words[1] != "=>" || sonames.count(words[0]) == 0) continue;
      int code = 0;
      std::string owner = Capture({"/usr/bin/dpkg", "-S", words[2]}, code, dir.path());
      if (code != 0) owner = Capture({"/usr/bin/dpkg", "-S", fs::canonical(words[2]).string()}, code, dir.path());
      EXPECT_EQ(code, 0) << words[2] << " belongs to no package";
      if (code == 0) needed.insert(Words(Words(owner, ":")[0], " ")[0]);
    }
  }
  EXPECT_GE(needed.size(), 5u);  // libc, libstdc++, curl, glfw, fontconfig, libcap, libsystemd at least
  for (const std::string& package : needed) EXPECT_EQ(depends.count(package), 1u) << package << " missing from Depends";
  for (const char* package : {"libc6", "libglfw3", "libcap2", "libsystemd0"}) EXPECT_EQ(depends.count(package), 1u) << package;
}

// What the client calls or draws with beyond its libraries: a font with Cyrillic (without one the
// Russian interface is "????"), the desktop's proxy tools and xdg-open; and the copyright file
// every Debian package carries.
TEST_F(InstalledDeb, ControlNamesAFontTheProxyToolsAndXdgUtilsAndTheCopyrightIsThere) {
  const std::string control = Capture({"/usr/bin/dpkg-deb", "-f", deb.string()}, dir.path());
  auto field = [&](const std::string& name) {
    const size_t at = control.find("\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    const size_t start = at + name.size() + 3;
    return control.substr(start, control.find('\n', start) - start);
  };
  EXPECT_NE(field("Depends").find("fonts-dejavu-core | fonts-noto-core"), std::string::npos) << control;
  EXPECT_NE(field("Recommends").find("libglib2.0-bin | libkf5config-bin"), std::string::npos) << control;
  EXPECT_NE(field("Recommends").find("xdg-utils"), std::string::npos) << control;
  EXPECT_NE(field("Suggests").find("pkexec"), std::string::npos) << control;
  const fs::path copyright = root / "usr/share/doc/velmora/copyright";
  ASSERT_TRUE(fs::is_regular_file(copyright));
  EXPECT_NE(test::ReadFileBytes(copyright).find("Velmora VPN"), std::string::npos);
  EXPECT_EQ(fs::status(copyright).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(InstalledDeb, InstallsTheProgramsTheDesktopEntryAndTheIcon) {
  for (const char* program : {"velmora", "velmora-cli"}) {
    const fs::path link = root / "usr/bin" / program;
    ASSERT_TRUE(fs::is_symlink(link)) << program;
    EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/velmora") / program);
    EXPECT_TRUE(fs::is_regular_file(root / "usr/lib/velmora" / program));
  }
  for (const char* asset : {"logo.png", "welcome.gif", "donate_qr.png", "icon.png"}) {
    EXPECT_TRUE(fs::is_regular_file(root / "usr/lib/velmora/assets" / asset)) << asset;
  }
  const std::string entry = test::ReadFileBytes(root / "usr/share/applications/velmora.desktop");
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nExec=velmora\n", "\nIcon=velmora\n", "\nName=Velmora VPN\n"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  }
  const std::string icon = test::ReadFileBytes(root / "usr/share/icons/hicolor/256x256/apps/velmora.png");
  ASSERT_GE(icon.size(), 24u);
  EXPECT_EQ(icon.substr(1, 3), "PNG");
  auto be32 = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(icon[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(icon[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(icon[at + 2])) << 8) | static_cast<unsigned char>(icon[at + 3]);
  };
  EXPECT_EQ(be32(16), 256u);  // the size of its hicolor folder
  EXPECT_EQ(be32(20), 256u);
}

TEST_F(InstalledDeb, NothingNeedsRootAtRunTime) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st{};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << e.path() << " is set-id";
  }
  // No file capabilities shipped, and no maintainer scripts.
  int code = 0;
  const std::string caps = Capture({"/sbin/getcap", "-r", root.string()}, code, dir.path());
  EXPECT_EQ(caps, "") << caps;
  const fs::path control = dir / "control";
  ASSERT_EQ(test::RunTool({"/usr/bin/dpkg-deb", "-e", deb.string(), control.string()}, 60000), 0);
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) {
    EXPECT_FALSE(fs::exists(control / script)) << script;
  }
}

TEST_F(InstalledDeb, InstalledClientStartsAndLooksForTheCoreWhereAUserCanPutIt) {
  const std::string version = Capture({(root / "usr/bin/velmora-cli").string(), "--version"}, dir.path());
  EXPECT_EQ(version, std::string("velmora-cli ") + VELMORA_PACKAGE_VERSION + "\n");

  // Beside the program first (not writable for a user in /usr/lib), then the data directory.
  const fs::path data = dir / "home/.config/VelmoraVPN";
  int code = 0;
  const std::string core = Capture({(root / "usr/bin/velmora-cli").string(), "core", "--data-dir", data.string()}, code, dir.path());
  EXPECT_NE(core.find("\"places\":[\"" + (root / "usr/lib/velmora/core/xray").string() + "\",\"" +
                      (data / "core/xray").string() + "\",\"PATH\"]"),
            std::string::npos)
      << core;

  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb here";
  Xvfb x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  test::SetEnv("HOME", (dir / "home").string());
  test::SetEnv("XDG_CONFIG_HOME", (dir / "home/.config").string());
  test::SetEnv("XDG_RUNTIME_DIR", (dir / "run").string());
  test::SetEnv("DISPLAY", x.name());
  test::SetEnv("WAYLAND_DISPLAY", "");
  // Every remote endpoint at a closed loopback port: nothing leaves the machine.
  test::WriteFileBytes(dir / "endpoints.json",
                       R"({"manifest_url":"http://127.0.0.1:9/version.json",)"
                       R"("test_urls":[{"url":"http://127.0.0.1:9/generate_204","label":"a"},)"
                       R"({"url":"http://127.0.0.1:9/generate_204","label":"b"}],"ip_services":[]})");
  test::SetEnv("VELMORA_ENDPOINTS", (dir / "endpoints.json").string());
  Child client;
  ASSERT_TRUE(client.Start({(root / "usr/bin/velmora").string()}, -1, dir / "client-stderr.txt"));
  Window window = 0;
  WaitUntil([&] { return (window = x.WindowOf(client.pid())) != 0 || !client.Running(); }, 60000);
  EXPECT_NE(window, 0u) << "the installed client showed no window: " << test::ReadFileBytes(dir / "client-stderr.txt");
  client.Signal(SIGTERM);
  EXPECT_EQ(client.Wait(20000), 0) << test::ReadFileBytes(dir / "client-stderr.txt");
  EXPECT_TRUE(fs::exists(data / "servers.json")) << "the client saved into the user's data directory";
}

}  // namespace
}  // namespace velmora
