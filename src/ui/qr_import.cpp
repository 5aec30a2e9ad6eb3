// Picture file -> greyscale pixels (stb_image) -> the text of one QR code (zxing-cpp).
#include "ui/qr_import.h"

#include <ZXing/ReadBarcode.h>
#include <stb/stb_image.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace velmora {
namespace {

// The dialog's path is UTF-16 on Windows (wchar_t is 2 bytes: the native path type) and
// UTF-32 elsewhere; char32_t text converts to the system's UTF-8 paths without the locale.
std::filesystem::path PathFromWide(const std::wstring& path) {
  if constexpr (sizeof(wchar_t) == 2) {
    return std::filesystem::path(path);
  } else {
    return std::filesystem::path(std::u32string(path.begin(), path.end()));
  }
}

bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes) {
  const std::filesystem::path file = PathFromWide(path);
  // A directory opens for reading on POSIX systems; it is an unreadable file here.
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  char chunk[64 * 1024];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  return !in.bad() && !bytes.empty();
}

std::optional<std::string> ReadQr(const unsigned char* pixels, int width, int height) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);  // try harder, rotate, downscale: the defaults
  ZXing::ImageView view(pixels, width, height, ZXing::ImageFormat::Lum, width);
  ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) return std::nullopt;
  std::string text = result.text();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> DecodeQrFromFile(const std::wstring& path, std::string& error) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(path, bytes)) {
    error = kQrMsgCannotRead;
    return std::nullopt;
  }
  int width = 0, height = 0, channels = 0;
  stbi_uc* decoded = bytes.size() > static_cast<size_t>(INT_MAX)
                         ? nullptr
                         : stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                                                 &channels, 1);
  if (decoded == nullptr) {
    error = kQrMsgUnsupportedFormat;
    return std::nullopt;
  }
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(decoded, &stbi_image_free);
  bytes.clear();
  bytes.shrink_to_fit();

  std::optional<std::string> text = ReadQr(pixels.get(), width, height);
  if (!text) {
    // zxing-cpp 1.4.0 has no "try inverted" option: a light-on-dark code is read by reading
    // the inverted picture.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) pixels.get()[i] = static_cast<stbi_uc>(255 - pixels.get()[i]);
    text = ReadQr(pixels.get(), width, height);
  }
  if (!text) {
    error = kQrMsgNotRecognised;
    return std::nullopt;
  }
  return text;
}

}  // namespace velmora
