// QR import from a picture: the import panel's "QR from image" button hands the chosen file
// here and imports the returned text as if it had been pasted. No ImGui and no OS call, so it
// runs headless in tests.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "base/texts.h"

namespace velmora {

// A picture file is read only up to this size, and decoded only up to this many pixels (an
// 8000 x 6000 photo passes); a larger one is refused before it is decoded.
inline constexpr size_t kQrMaxFileBytes = 32 * 1024 * 1024;
inline constexpr unsigned long long kQrMaxPixels = 50'000'000;
// A decoded picture larger than this is scaled down (by a whole factor) before the search.
inline constexpr unsigned long long kQrSearchPixels = 16'000'000;

// Reads the file at `path` (as the file dialog returns it; only a regular file, opened without
// blocking, so a FIFO or a device is refused at once), decodes it as a picture (PNG, JPEG, BMP,
// the first frame of a GIF) and returns the text of the one QR code found in it. On failure
// returns nothing and sets `error` to QrCannotRead, QrUnsupportedFormat, QrNotRecognised or
// QrTooLarge. Takes up to a second or two for
// a large photo: run it off the interface thread.
std::optional<std::string> DecodeQrFromFile(const std::wstring& path, Message& error);

}  // namespace velmora
