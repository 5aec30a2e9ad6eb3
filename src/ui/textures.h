// The interface's pictures: still textures (logo, donation QR) and the welcome animation with
// its frame delays, re-tinted to the accent colour. Pixels are decoded once at start; the
// graphics device only receives finished RGBA frames (platform::TextureDevice).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/texture_device.h"

namespace velmora::ui {

struct Texture {
  platform::TextureId view = nullptr;  // absent when loading failed
  int width = 0;
  int height = 0;
};

// A still picture (PNG, JPEG, BMP, GIF's first frame); an empty Texture when the file is missing,
// does not decode, or the device refuses it.
Texture LoadTexture(platform::TextureDevice& device, const std::filesystem::path& path);
void ReleaseTexture(platform::TextureDevice& device, Texture& texture);

// M = S x H of the colour-matrix filter: hue rotation by shift_degrees first, then the
// saturation factor, luminance weights 0.213 / 0.715 / 0.072. Row-major 3 x 3.
std::array<float, 9> RecolorMatrix(float shift_degrees, float saturation);
// (R', G', B') = M x (R, G, B), clamped to 0..255 and truncated; alpha kept. out gets in's size.
void RecolorPixels(const std::vector<uint8_t>& in, const std::array<float, 9>& matrix, std::vector<uint8_t>& out);

class AnimatedImage {
 public:
  AnimatedImage() = default;
  ~AnimatedImage();  // ReleaseFrames
  AnimatedImage(const AnimatedImage&) = delete;
  AnimatedImage& operator=(const AnimatedImage&) = delete;

  // Decodes every frame of a GIF and makes one texture per frame. False (and nothing kept) when
  // the file is missing or no frame decodes. Delays of 10 ms or less, or none, become 100 ms.
  // Without make_frames only the pixels are kept: a Recolor that follows at once makes the
  // textures, and uploading them twice at start-up is saved. Once the textures exist only the
  // file's bytes stay in memory (a tenth of the pixels); a later Recolor decodes them again.
  bool Load(platform::TextureDevice& device, const std::filesystem::path& path, bool make_frames = true);
  // Same from bytes already in memory.
  bool LoadFromMemory(platform::TextureDevice& device, const std::string& bytes, bool make_frames = true);
  // Only the decoding, with no device: any thread. Attach then takes it over on the device's.
  bool DecodeFile(const std::filesystem::path& path);
  // Takes over what from decoded (which is left empty) and uses device for its frames, made now
  // with make_frames, else by the first Recolor. False when from holds no decoded picture.
  bool Attach(AnimatedImage& from, platform::TextureDevice& device, bool make_frames);

  // The frame to show at time seconds: frames play by their delays and loop; null without frames.
  platform::TextureId CurrentFrame(double time) const;
  // Re-tints the frames from the colours as loaded (repeated calls do not accumulate).
  void Recolor(float shift_degrees, float saturation);
  // Replaces every frame texture with ones made from source (frame after frame, RGBA).
  void RebuildFrames(const uint8_t* source);
  void ReleaseFrames();

  int width = 0;
  int height = 0;
  int frame_count = 0;
  std::vector<uint8_t> pixels;  // all frames as decoded, until the textures are made from them
  std::vector<int> delays;      // milliseconds per frame
  int total = 0;                // sum of delays
  std::vector<platform::TextureId> frames;

 private:
  // Fills the size, frame count, delays and pixels from a GIF; false leaves everything as it was.
  bool Decode(const std::string& data);
  void MakeFramesAndDropPixels(const uint8_t* source);

  platform::TextureDevice* device_ = nullptr;
  std::string encoded_;  // the file's bytes, for a re-tint
};

// The three pictures of the assets folder: "welcome.gif", "logo.png", "donate_qr.png".
struct Pictures {
  AnimatedImage welcome_anim;
  Texture logo_texture;
  Texture donate_qr_texture;
};

// animation_frames: as AnimatedImage::Load's make_frames (the client re-tints right after).
void LoadPictures(platform::TextureDevice& device, const std::filesystem::path& assets_dir, Pictures& pictures,
                  bool animation_frames = true);
// The logo and the donation QR only.
void LoadStillPictures(platform::TextureDevice& device, const std::filesystem::path& assets_dir, Pictures& pictures);

// Decodes a GIF on a thread of its own, started before the window exists: the welcome
// animation's frames take longer to decode than anything else of the start-up but making the
// window and its device, and run meanwhile. The thread is joined by Take or the destructor.
class AnimationDecoder {
 public:
  explicit AnimationDecoder(std::filesystem::path path);
  ~AnimationDecoder();
  AnimationDecoder(const AnimationDecoder&) = delete;
  AnimationDecoder& operator=(const AnimationDecoder&) = delete;

  // Waits for the decoding and hands the result to image on device, frames deferred to the
  // first Recolor as with Load's make_frames false. False (image untouched) when nothing decoded
  // or it was taken already.
  bool Take(platform::TextureDevice& device, AnimatedImage& image);

 private:
  AnimatedImage decoded_;
  std::thread thread_;
};
void ReleasePictures(platform::TextureDevice& device, Pictures& pictures);

}  // namespace velmora::ui
