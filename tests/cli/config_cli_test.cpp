// velmora-cli config, probe-config and explain as a user runs them.
#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace velmora {
namespace {

std::string Arg(const std::filesystem::path& p) { return std::filesystem::path(p).make_preferred().string(); }

TEST(CliExplain, PrintsTheMessageOrRefusesTheCommandLine) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "out.txt", "starting\r\nFailed to start: main > conf > unknown config id: tun\r\nbye\r\n");
  const auto r = test::RunCli("explain " + Arg(dir / "out.txt"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Ядро слишком старое для этого ключа — обновите core\\xray.exe. (unknown config id: tun)\n");

  test::WriteFileBytes(dir / "empty.txt", "");
  EXPECT_EQ(test::RunCli("explain " + Arg(dir / "empty.txt")).out, "без подробностей\n");

  for (const std::string& args : {"explain " + Arg(dir / "missing.txt"), std::string("explain a b")}) {
    const auto bad = test::RunCli(args);
    EXPECT_EQ(bad.exit_code, 2) << args;
    EXPECT_EQ(bad.out, "") << args;
    EXPECT_EQ(bad.err.rfind("velmora-cli: ", 0), 0u) << args << ": " << bad.err;
  }
}

}  // namespace
}  // namespace velmora
