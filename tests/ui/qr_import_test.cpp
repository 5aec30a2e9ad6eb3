// QR import from a picture file: the pictures are made at build time by qrencode, dmtxwrite and
// ImageMagick (tests/fixtures/make_qr_pictures.sh); the broken files are written here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qr_pictures.h"
#include "support/test_os.h"
#include "support/test_paths.h"
#include "ui/qr_import.h"

#include <stb/stb_image.h>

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
    Message error;
  };
  const std::vector<Case> cases = {
      {"PNG of a key", Picture("key.png"), VELMORA_QR_KEY, ""},
      {"JPEG, rotated 90 degrees, light on dark", Picture("rotated_inverted.jpg"), VELMORA_QR_KEY, ""},
      {"text file named .png", dir / "text.png", std::nullopt, Message(TextId::QrUnsupportedFormat)},
      {"empty file", dir / "empty.png", std::nullopt, Message(TextId::QrCannotRead)},
      {"missing file", dir / "missing.png", std::nullopt, Message(TextId::QrCannotRead)},
      {"a folder", dir / "folder.png", std::nullopt, Message(TextId::QrCannotRead)},
      {"only a Data Matrix", Picture("datamatrix.png"), std::nullopt, Message(TextId::QrNotRecognised)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Message error("untouched");
    const std::optional<std::string> text = DecodeQrFromFile(Wide(c.file), error);
    EXPECT_EQ(text, c.text);
    if (c.text) {
      EXPECT_EQ(error, Message("untouched"));
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

// A PNG whose header announces width x height: the dimensions stb_image reads before decoding.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  put32(13);
  png += "IHDR";
  put32(width);
  put32(height);
  png += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit greyscale
  put32(0);                                           // CRC (stb_image does not check it)
  png += std::string(4096, '\0');
  return png;
}

TEST(QrImport, WhatIsNoPictureOrTooLargeIsRefusedBeforeItIsRead) {
  TempDir dir;
  test::WriteFileBytes(dir / "huge.png", PngHeaderOnly(30000, 30000));
  test::WriteFileBytes(dir / "wide.png", PngHeaderOnly(1000000, 60));
  std::filesystem::copy_file(Picture("key.png"), dir / "padded.png");
  std::filesystem::resize_file(dir / "padded.png", kQrMaxFileBytes + 1);  // a PNG with 32 MiB of tail
  struct Case {
    const char* what;
    std::filesystem::path file;
    Message error;
  };
  std::vector<Case> cases = {
      {"30000 x 30000 pixels announced", dir / "huge.png", Message(TextId::QrTooLarge)},
      {"60 megapixels in one long row", dir / "wide.png", Message(TextId::QrTooLarge)},
      {"a file over the cap", dir / "padded.png", Message(TextId::QrTooLarge)},
  };
  if (!test::IsWindowsBuild()) {
    // Neither is a regular file: opened as one, the FIFO would wait for a writer for ever and
    // /dev/zero would fill memory.
    const std::filesystem::path fifo = dir / "fifo.png";
    ASSERT_TRUE(test::MakeFifo(fifo));
    std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
    cases.push_back({"a FIFO named .png", fifo, Message(TextId::QrCannotRead)});
    cases.push_back({"a link named .png to /dev/zero", dir / "zero.png", Message(TextId::QrCannotRead)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    Message error;
    EXPECT_FALSE(DecodeQrFromFile(Wide(c.file), error));
    EXPECT_EQ(error, c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST(QrImport, ALargePhotoIsScaledDownAndItsCodeStillRead) {
  // The key's code in the middle of a 6000 x 4000 grey picture (24 megapixels, a PGM file).
  int w = 0, h = 0, channels = 0;
  unsigned char* code = stbi_load(Picture("key.png").string().c_str(), &w, &h, &channels, 1);
  ASSERT_NE(code, nullptr);
  const int width = 6000, height = 4000;
  std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  const size_t header = pgm.size();
  pgm.resize(header + static_cast<size_t>(width) * height, static_cast<char>(230));
  for (int y = 0; y < h * 3; ++y) {
    for (int x = 0; x < w * 3; ++x) {
      pgm[header + static_cast<size_t>(y + 1000) * width + static_cast<size_t>(x + 2000)] =
          static_cast<char>(code[(y / 3) * w + x / 3]);
    }
  }
  stbi_image_free(code);
  TempDir dir;
  test::WriteFileBytes(dir / "photo.pgm", pgm);
  Message error;
  EXPECT_EQ(DecodeQrFromFile(Wide(dir / "photo.pgm"), error), std::optional<std::string>(VELMORA_QR_KEY)) << error.Ru();
}

TEST(QrImport, TwoCodesGiveTheTextOfOne) {
  Message error;
  const std::optional<std::string> text = DecodeQrFromFile(Wide(Picture("two_codes.png")), error);
  ASSERT_TRUE(text.has_value()) << error.Ru();
  EXPECT_TRUE(*text == VELMORA_QR_KEY || *text == VELMORA_QR_SECOND_KEY) << *text;
}

TEST(QrImport, PathsOutsideAsciiAreRead) {
  // The file dialog hands over any name the user's files have.
  TempDir dir;
  const std::filesystem::path copy = dir.path() / std::filesystem::path(u8"ключ из письма.png");
  std::filesystem::copy_file(Picture("key.png"), copy);
  Message error;
  EXPECT_EQ(DecodeQrFromFile(Wide(copy), error), std::optional<std::string>(VELMORA_QR_KEY)) << error.Ru();
}

}  // namespace
}  // namespace velmora
