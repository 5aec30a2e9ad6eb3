// QR import from a picture: the import panel's "QR from image" button hands the chosen file
// here and imports the returned text as if it had been pasted. No ImGui and no OS call, so it
// runs headless in tests.
#pragma once
#include <optional>
#include <string>

namespace velmora {

inline constexpr const char kQrMsgCannotRead[] = "Не удалось прочитать файл.";
inline constexpr const char kQrMsgUnsupportedFormat[] = "Формат изображения не поддерживается.";
inline constexpr const char kQrMsgNotRecognised[] = "QR-код на картинке не распознан.";

// Reads the whole file at `path` (as the file dialog returns it), decodes it as a picture
// (PNG, JPEG, BMP, the first frame of a GIF) and returns the text of the one QR code found in
// it. On failure returns nothing and sets `error` to one of the three messages above. Blocks
// for the duration of the decode.
std::optional<std::string> DecodeQrFromFile(const std::wstring& path, std::string& error);

}  // namespace velmora
