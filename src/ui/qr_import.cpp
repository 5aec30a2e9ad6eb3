// Picture file -> greyscale pixels (stb_image) -> the text of one QR code (zxing-cpp).
#include "ui/qr_import.h"

#include <ZXing/ReadBarcode.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file_io.h"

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

bool ReadWholeFile(const std::wstring& path, std::string& bytes, bool& too_large) {
  platform::FileError reason;
  const platform::ReadStatus status = platform::ReadRegularFile(PathFromWide(path), kQrMaxFileBytes, bytes, &reason);
  // Damaged also covers a FIFO, a device or a folder: only a file over the cap is "too large".
  too_large = status == platform::ReadStatus::Damaged && reason.kind == platform::FileError::Kind::kTooLarge;
  return status == platform::ReadStatus::Ok && !bytes.empty();
}

// The picture shrunk by a whole factor (each output pixel the mean of a factor x factor block)
// until it has at most kQrSearchPixels: the search is then fast and a code still spans enough
// pixels in any real photo.
std::vector<unsigned char> ScaledDown(const unsigned char* pixels, int& width, int& height) {
  int factor = 1;
  while (static_cast<unsigned long long>(width / factor) * static_cast<unsigned long long>(height / factor) >
         kQrSearchPixels) {
    ++factor;
  }
  const int w = width / factor, h = height / factor;
  std::vector<unsigned char> out(static_cast<size_t>(w) * static_cast<size_t>(h));
  std::vector<unsigned> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), 0u);
    for (int dy = 0; dy < factor; ++dy) {
      const unsigned char* line = pixels + static_cast<size_t>(y * factor + dy) * static_cast<size_t>(width);
      for (int x = 0; x < w; ++x) {
        for (int dx = 0; dx < factor; ++dx) row[static_cast<size_t>(x)] += line[x * factor + dx];
      }
    }
    const unsigned area = static_cast<unsigned>(factor * factor);
    for (int x = 0; x < w; ++x) {
      out[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          static_cast<unsigned char>(row[static_cast<size_t>(x)] / area);
    }
  }
  width = w;
  height = h;
  return out;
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

std::optional<std::string> DecodeQrFromFile(const std::wstring& path, Message& error) {
  std::string bytes;
  bool too_large = false;
  if (!ReadWholeFile(path, bytes, too_large)) {
    error = Message(too_large ? TextId::QrTooLarge : TextId::QrCannotRead);
    return std::nullopt;
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = static_cast<int>(bytes.size());  // at most kQrMaxFileBytes
  int width = 0, height = 0, channels = 0;
  // The header's dimensions first: a small file can announce a picture of gigabytes.
  if (!stbi_info_from_memory(data, size, &width, &height, &channels)) {
    error = Message(TextId::QrUnsupportedFormat);
    return std::nullopt;
  }
  if (width <= 0 || height <= 0 ||
      static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) > kQrMaxPixels) {
    error = Message(TextId::QrTooLarge);
    return std::nullopt;
  }
  stbi_uc* decoded = stbi_load_from_memory(data, size, &width, &height, &channels, 1);
  if (decoded == nullptr) {
    error = Message(TextId::QrUnsupportedFormat);
    return std::nullopt;
  }
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> picture(decoded, &stbi_image_free);
  std::string().swap(bytes);
  std::vector<unsigned char> scaled;
  unsigned char* pixels = picture.get();
  if (static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) > kQrSearchPixels) {
    scaled = ScaledDown(picture.get(), width, height);
    picture.reset();
    pixels = scaled.data();
  }

  std::optional<std::string> text = ReadQr(pixels, width, height);
  if (!text) {
    // zxing-cpp 1.4.0 has no "try inverted" option: a light-on-dark code is read by reading
    // the inverted picture.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) pixels[i] = static_cast<unsigned char>(255 - pixels[i]);
    text = ReadQr(pixels, width, height);
  }
  if (!text) {
    error = Message(TextId::QrNotRecognised);
    return std::nullopt;
  }
  return text;
}

}  // namespace velmora
