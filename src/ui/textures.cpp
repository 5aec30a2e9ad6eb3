// Picture decoding (stb_image, implemented in ui/stb_image.cpp), frame timing and the colour-matrix re-tint of the animation.
#include "ui/textures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <stb/stb_image.h>

namespace velmora::ui {
namespace {

// Reads picture files into memory, decodes them with stb_image and hands RGBA pixels to the
// texture device. A still picture goes straight from LoadTexture into a Texture. An AnimatedImage
// passes through stages: Decode fills pixels and delays, RebuildFrames makes one texture per
// frame, then the pixels are dropped while encoded_ keeps the compressed bytes for a later
// Recolor. AnimationDecoder does the decoding on its own thread without a device, and Take joins
// that thread before Attach moves the result over. Frame textures are released through device_, so
// the device has to outlive them.
std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const stbi_uc* Bytes(const std::string& data) { return reinterpret_cast<const stbi_uc*>(data.data()); }

}  // namespace

Texture LoadTexture(platform::TextureDevice& device, const std::filesystem::path& path) {
  const std::string data = ReadWholeFile(path);
  if (data.empty()) return {};
  int w = 0, h = 0, channels = 0;
  // The last argument forces four bytes per pixel whatever the file holds; channels receives the
  // file's own count and is not used.
  stbi_uc* decoded = stbi_load_from_memory(Bytes(data), static_cast<int>(data.size()), &w, &h, &channels, 4);
  if (decoded == nullptr) return {};
  Texture texture;
  texture.view = device.CreateTextureRGBA(decoded, w, h);
  // The size stays 0 x 0 when the device returns null, so a Texture has a size exactly when it has
  // a view.
  if (texture.view != nullptr) {
    texture.width = w;
    texture.height = h;
  }
  stbi_image_free(decoded);
  return texture;
}

void ReleaseTexture(platform::TextureDevice& device, Texture& texture) {
  device.ReleaseTexture(texture.view);
  texture = Texture{};
}

std::array<float, 9> RecolorMatrix(float shift_degrees, float saturation) {
  const double t = shift_degrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  // Hue rotation of the colour-matrix filter.
  const double h[9] = {
      0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928,
      0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283,
      0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072,
  };
  // Saturation of the same filter.
  const double v = saturation;
  // A factor of 1 gives the identity, and 0 makes each row the luminance weights, which is grey.
  // Rows here and in h sum to 1, so grey pixels keep their value.
  const double sat[9] = {
      0.213 + 0.787 * v, 0.715 - 0.715 * v, 0.072 - 0.072 * v,
      0.213 - 0.213 * v, 0.715 + 0.285 * v, 0.072 - 0.072 * v,
      0.213 - 0.213 * v, 0.715 - 0.715 * v, 0.072 + 0.928 * v,
  };
  std::array<float, 9> m{};
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) {
      double sum = 0;
      // The hue matrix stands on the right because it acts on the colour first.
      for (int k = 0; k < 3; ++k) sum += sat[r * 3 + k] * h[k * 3 + col];
      m[r * 3 + col] = static_cast<float>(sum);
    }
  }
  return m;
}

void RecolorPixels(const std::vector<uint8_t>& in, const std::array<float, 9>& m, std::vector<uint8_t>& out) {
  out.resize(in.size());
  // Clamping comes before the cast because converting an out-of-range float to uint8_t is
  // undefined. For example, 300 becomes 255, -3 becomes 0 and 254.9 becomes 254.
  const auto channel = [](float value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
  };
  for (size_t i = 0; i + 3 < in.size(); i += 4) {
    const float r = in[i], g = in[i + 1], b = in[i + 2];
    out[i] = channel(m[0] * r + m[1] * g + m[2] * b);
    out[i + 1] = channel(m[3] * r + m[4] * g + m[5] * b);
    out[i + 2] = channel(m[6] * r + m[7] * g + m[8] * b);
    out[i + 3] = in[i + 3];
  }
}

AnimatedImage::~AnimatedImage() { ReleaseFrames(); }

bool AnimatedImage::Load(platform::TextureDevice& device, const std::filesystem::path& path, bool make_frames) {
  return LoadFromMemory(device, ReadWholeFile(path), make_frames);
}

bool AnimatedImage::LoadFromMemory(platform::TextureDevice& device, const std::string& data, bool make_frames) {
  // Decode releases old frames through device_, so it has to run before device_ is changed to the
  // new device.
  if (!Decode(data)) return false;
  device_ = &device;
  encoded_ = data;
  if (make_frames) MakeFramesAndDropPixels(pixels.data());
  return true;
}

bool AnimatedImage::DecodeFile(const std::filesystem::path& path) {
  const std::string data = ReadWholeFile(path);
  if (!Decode(data)) return false;
  encoded_ = data;
  return true;
}

bool AnimatedImage::Attach(AnimatedImage& from, platform::TextureDevice& device, bool make_frames) {
  if (from.frame_count <= 0 || from.pixels.empty()) return false;
  // Must come before device_ is replaced, so that old frames go back to the device that made them.
  ReleaseFrames();
  device_ = &device;
  width = from.width;
  height = from.height;
  frame_count = from.frame_count;
  pixels = std::move(from.pixels);
  delays = std::move(from.delays);
  total = from.total;
  encoded_ = std::move(from.encoded_);
  from.pixels.clear();
  from.delays.clear();
  from.encoded_.clear();
  // A zero count makes a second Attach from the same source return false.
  from.frame_count = 0;
  if (make_frames) MakeFramesAndDropPixels(pixels.data());
  return true;
}

bool AnimatedImage::Decode(const std::string& data) {
  if (data.empty()) return false;
  int* decoder_delays = nullptr;
  int w = 0, h = 0, count = 0, channels = 0;
  stbi_uc* decoded = stbi_load_gif_from_memory(Bytes(data), static_cast<int>(data.size()), &decoder_delays, &w, &h,
                                               &count, &channels, 4);
  if (decoded == nullptr || count <= 0 || w <= 0 || h <= 0) {
    stbi_image_free(decoded);
    stbi_image_free(decoder_delays);
    return false;
  }
  ReleaseFrames();
  width = w;
  height = h;
  frame_count = count;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4u * static_cast<size_t>(count);
  pixels.assign(decoded, decoded + bytes);
  delays.assign(static_cast<size_t>(count), 100);
  total = 0;
  for (int i = 0; i < count; ++i) {
    // A delay of 10 is replaced by 100 while 20 is kept. Since each entry ends up above 10, total
    // is positive after a successful decode.
    if (decoder_delays != nullptr && decoder_delays[i] > 10) delays[static_cast<size_t>(i)] = decoder_delays[i];
    total += delays[static_cast<size_t>(i)];
  }
  stbi_image_free(decoded);
  stbi_image_free(decoder_delays);
  return true;
}

// source may point into pixels, as it does from Attach, so the textures are built before the
// buffer is freed. Swapping with an empty vector also gives up the capacity, which clear() would
// keep.
void AnimatedImage::MakeFramesAndDropPixels(const uint8_t* source) {
  RebuildFrames(source);
  // The device holds the frames now; the decoded copy (megabytes for an animation of a few
  // dozen frames) would only serve the next re-tint, which decodes the file's bytes again.
  std::vector<uint8_t>().swap(pixels);
}

platform::TextureId AnimatedImage::CurrentFrame(double time) const {
  if (frames.empty()) return nullptr;
  if (frames.size() == 1 || total <= 0) return frames.front();
  // With delays {100, 50}, time 0.27 s is 270 ms, and modulo 150 that is 120. The loop subtracts
  // 100, and 20 < 50 selects the second frame.
  double m = std::trunc(std::fmod(time * 1000.0, static_cast<double>(total)));
  for (size_t i = 0; i < frames.size() && i < delays.size(); ++i) {
    if (m < delays[i]) return frames[i];
    m -= delays[i];
  }
  return frames.back();
}

void AnimatedImage::Recolor(float shift_degrees, float saturation) {
  // pixels is filled only before the first textures are made; later calls decode encoded_ again
  // and so start from the original colours.
  if (pixels.empty() && (encoded_.empty() || !Decode(encoded_))) return;
  std::vector<uint8_t> tinted;
  RecolorPixels(pixels, RecolorMatrix(shift_degrees, saturation), tinted);
  MakeFramesAndDropPixels(tinted.data());
}

void AnimatedImage::RebuildFrames(const uint8_t* source) {
  ReleaseFrames();
  if (device_ == nullptr || source == nullptr) return;
  // Widened to size_t before multiplying, so large pictures do not overflow int. A 100 x 50 frame
  // takes 20000 bytes, and the frame at index 3 starts at byte 60000.
  const size_t frame_bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
  frames.reserve(static_cast<size_t>(frame_count));
  for (int i = 0; i < frame_count; ++i) {
    frames.push_back(device_->CreateTextureRGBA(source + static_cast<size_t>(i) * frame_bytes, width, height));
  }
}

void AnimatedImage::ReleaseFrames() {
  if (device_ != nullptr) {
    for (platform::TextureId frame : frames) device_->ReleaseTexture(frame);
  }
  // Clearing the handles makes a repeated call harmless, such as the destructor running after
  // ReleasePictures.
  frames.clear();
}

void LoadPictures(platform::TextureDevice& device, const std::filesystem::path& assets_dir, Pictures& pictures,
                  bool animation_frames) {
  pictures.welcome_anim.Load(device, assets_dir / "welcome.gif", animation_frames);
  LoadStillPictures(device, assets_dir, pictures);
}

void LoadStillPictures(platform::TextureDevice& device, const std::filesystem::path& assets_dir, Pictures& pictures) {
  pictures.logo_texture = LoadTexture(device, assets_dir / "logo.png");
  pictures.donate_qr_texture = LoadTexture(device, assets_dir / "donate_qr.png");
}

// decoded_ is declared before thread_, so it is fully constructed when the thread starts writing
// to it. The lambda owns its copy of the path.
AnimationDecoder::AnimationDecoder(std::filesystem::path path)
    : thread_([this, path = std::move(path)] { decoded_.DecodeFile(path); }) {}

AnimationDecoder::~AnimationDecoder() {
  // Destroying a joinable std::thread ends the process, and the thread still writes to decoded_
  // until it is joined.
  if (thread_.joinable()) thread_.join();
}

bool AnimationDecoder::Take(platform::TextureDevice& device, AnimatedImage& image) {
  // The join makes the decoded data visible to this thread. On a second call there is nothing to
  // join, and Attach finds frame_count at 0.
  if (thread_.joinable()) thread_.join();
  return image.Attach(decoded_, device, /*make_frames=*/false);
}

void ReleasePictures(platform::TextureDevice& device, Pictures& pictures) {
  // Uses the device stored in the animation, not the argument. encoded_ stays, so a later Recolor
  // can build the frames again.
  pictures.welcome_anim.ReleaseFrames();
  ReleaseTexture(device, pictures.logo_texture);
  ReleaseTexture(device, pictures.donate_qr_texture);
}

}  // namespace velmora::ui
