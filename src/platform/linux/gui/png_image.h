// PNG files decoded into RGBA pixels (the window's icon, the notification item's pictures).
// Private to platform/linux/gui.
#pragma once
#include <filesystem>
#include <vector>

namespace velmora::platform {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // width x height x 4, rows top down
};

// False when the file is missing or is no PNG.
bool DecodePngFile(const std::filesystem::path& path, RgbaImage& image);

}  // namespace velmora::platform
