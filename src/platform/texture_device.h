// Pictures on the graphics device: RGBA pixels become a texture the interface library can draw
// (its ImTextureID). Direct3D 11 shader-resource views on Windows, OpenGL textures on Linux;
// headless tests use a fake that only hands out ids.
#pragma once

namespace velmora::platform {

using TextureId = void*;

class TextureDevice {
 public:
  virtual ~TextureDevice() = default;
  // A texture of width x height pixels, 4 bytes each, rows packed; null on failure or bad input.
  virtual TextureId CreateTextureRGBA(const unsigned char* pixels, int width, int height) = 0;
  // Frees a texture made above; null is ignored.
  virtual void ReleaseTexture(TextureId texture) = 0;
};

}  // namespace velmora::platform
