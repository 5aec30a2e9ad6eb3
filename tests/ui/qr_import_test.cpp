// QR import from a picture file: the pictures are made at build time by qrencode, dmtxwrite and
// ImageMagick (tests/fixtures/make_qr_pictures.sh); the broken files are written here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qr_pictures.h"
#include "support/test_paths.h"
#include "ui/qr_import.h"

namespace velmora {
namespace {

using test::TempDir;

// The path as the file dialog would hand it over: UTF-16 where wchar_t has 2 bytes, else UTF-32
// (path::wstring() would go through the C locale and refuse non-ASCII names).
std::wstring Wide(const std::filesystem::path& path) {
  if constexpr (sizeof(wchar_t) == 2) {
    return path.wstring();
  } else {
    const std::u32string text = path.u32string();
    return std::wstring(text.begin(), text.end());
  }
}

std::filesystem::path Picture(const std::string& name) { return std::filesystem::path(VELMORA_QR_DIR) / name; }

TEST(QrImport, EachKindOfFileGivesItsTextOrItsMessage) {
  TempDir dir;
  test::WriteFileBytes(dir / "text.png", "vless://this is a text file, not a picture\n");
  test::WriteFileBytes(dir / "empty.png", "");
  std::filesystem::create_directories(dir / "folder.png");

  struct Case {
    const char* what;
    std::filesystem::path file;
    std::optional<std::string> text;  // the decoded text, or nothing and then the message
    const char* error;
  };
  const std::vector<Case> cases = {
      {"PNG of a key", Picture("key.png"), VELMORA_QR_KEY, ""},
      {"JPEG, rotated 90 degrees, light on dark", Picture("rotated_inverted.jpg"), VELMORA_QR_KEY, ""},
      {"text file named .png", dir / "text.png", std::nullopt, kQrMsgUnsupportedFormat},
      {"empty file", dir / "empty.png", std::nullopt, kQrMsgCannotRead},
      {"missing file", dir / "missing.png", std::nullopt, kQrMsgCannotRead},
      {"a folder", dir / "folder.png", std::nullopt, kQrMsgCannotRead},
      {"only a Data Matrix", Picture("datamatrix.png"), std::nullopt, kQrMsgNotRecognised},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error = "untouched";
    const std::optional<std::string> text = DecodeQrFromFile(Wide(c.file), error);
    EXPECT_EQ(text, c.text);
    if (c.text) {
      EXPECT_EQ(error, "untouched");
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(QrImport, TwoCodesGiveTheTextOfOne) {
  std::string error;
  const std::optional<std::string> text = DecodeQrFromFile(Wide(Picture("two_codes.png")), error);
  ASSERT_TRUE(text.has_value()) << error;
  EXPECT_TRUE(*text == VELMORA_QR_KEY || *text == VELMORA_QR_SECOND_KEY) << *text;
}

TEST(QrImport, PathsOutsideAsciiAreRead) {
  // The file dialog hands over any name the user's files have.
  TempDir dir;
  const std::filesystem::path copy = dir.path() / std::filesystem::path(u8"ключ из письма.png");
  std::filesystem::copy_file(Picture("key.png"), copy);
  std::string error;
  EXPECT_EQ(DecodeQrFromFile(Wide(copy), error), std::optional<std::string>(VELMORA_QR_KEY)) << error;
}

}  // namespace
}  // namespace velmora
