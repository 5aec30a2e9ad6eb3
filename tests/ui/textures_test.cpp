// Pictures: GIF frames and their delays, frame timing, the colour-matrix re-tint, and what a
// missing or broken file leaves (no texture, no frames). A fake device stands in for the GPU.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "ui/textures.h"

namespace velmora::ui {
namespace {

// Hands out ids 1, 2, 3, ... and keeps the first pixel of every texture it was given.
class FakeDevice : public platform::TextureDevice {
 public:
  platform::TextureId CreateTextureRGBA(const unsigned char* pixels, int width, int height) override {
    if (refuse || pixels == nullptr || width <= 0 || height <= 0) return nullptr;
    first_pixels.push_back({pixels[0], pixels[1], pixels[2], pixels[3]});
    ++live;
    return reinterpret_cast<platform::TextureId>(static_cast<uintptr_t>(++next));
  }
  void ReleaseTexture(platform::TextureId texture) override {
    if (texture != nullptr) --live;
  }
  bool refuse = false;
  int live = 0;
  uintptr_t next = 0;
  std::vector<std::vector<uint8_t>> first_pixels;
};

// A GIF of 1 x 1 pixels, one frame per delay (in hundredths of a second), colour (r, g, b).
std::string MakeGif(const std::vector<int>& delays_cs, uint8_t r, uint8_t g, uint8_t b) {
  std::string gif = "GIF89a";
  gif += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);  // 1 x 1, global table of 2 colours
  gif += static_cast<char>(r);
  gif += static_cast<char>(g);
  gif += static_cast<char>(b);
  gif += std::string("\x00\x00\x00", 3);
  for (int delay : delays_cs) {
    gif += std::string("\x21\xF9\x04\x00", 4);
    gif += static_cast<char>(delay & 0xFF);
    gif += static_cast<char>((delay >> 8) & 0xFF);
    gif += std::string("\x00\x00", 2);
    gif += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // image descriptor
    gif += std::string("\x02\x02\x44\x01\x00", 5);                      // LZW: pixel 0
  }
  gif += "\x3B";
  return gif;
}

platform::TextureId Id(uintptr_t n) { return reinterpret_cast<platform::TextureId>(n); }

TEST(AnimatedImage, ShortOrMissingDelaysPlayAtOneHundredMilliseconds) {
  FakeDevice device;
  AnimatedImage anim;
  ASSERT_TRUE(anim.LoadFromMemory(device, MakeGif({0, 1, 5, 20}, 10, 20, 30)));
  EXPECT_EQ(anim.frame_count, 4);
  EXPECT_EQ(anim.width, 1);
  EXPECT_EQ(anim.height, 1);
  EXPECT_EQ(anim.delays, (std::vector<int>{100, 100, 50, 200}));
  EXPECT_EQ(anim.total, 450);
  EXPECT_EQ(anim.frames.size(), 4u);
  EXPECT_EQ(device.live, 4);
}

TEST(AnimatedImage, FramesFollowTheirDelaysAndLoop) {
  FakeDevice device;
  AnimatedImage anim;
  ASSERT_TRUE(anim.LoadFromMemory(device, MakeGif({10, 10, 5, 20}, 10, 20, 30)));  // 100, 100, 50, 200 ms
  const struct {
    double seconds;
    uintptr_t frame;  // ids were handed out 1..4 in frame order
  } cases[] = {{0.0, 1}, {0.099, 1}, {0.1, 2}, {0.2, 3}, {0.249, 3}, {0.25, 4}, {0.449, 4}, {0.45, 1}, {0.55, 2}, {45.2, 3}};
  for (const auto& c : cases) EXPECT_EQ(anim.CurrentFrame(c.seconds), Id(c.frame)) << c.seconds;
}

TEST(AnimatedImage, OneFrameIsShownConstantly) {
  FakeDevice device;
  AnimatedImage anim;
  ASSERT_TRUE(anim.LoadFromMemory(device, MakeGif({7}, 1, 2, 3)));
  for (double t : {0.0, 0.07, 1.5, 1000.0}) EXPECT_EQ(anim.CurrentFrame(t), Id(1));
}

TEST(AnimatedImage, UnreadableFilesGiveNoFrames) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "text.gif", "this is not a picture");
  test::WriteFileBytes(dir / "empty.gif", "");
  FakeDevice device;
  for (const char* name : {"missing.gif", "text.gif", "empty.gif"}) {
    AnimatedImage anim;
    EXPECT_FALSE(anim.Load(device, dir / name)) << name;
    EXPECT_TRUE(anim.frames.empty());
    EXPECT_EQ(anim.CurrentFrame(1.0), nullptr);
    anim.Recolor(30, 1.35f);  // nothing to re-tint: no effect, no crash
    EXPECT_TRUE(anim.frames.empty());
  }
  EXPECT_EQ(device.live, 0);
}

TEST(AnimatedImage, RecolorStartsFromTheLoadedColoursEveryTime) {
  FakeDevice device;
  AnimatedImage anim;
  ASSERT_TRUE(anim.LoadFromMemory(device, MakeGif({10, 10}, 200, 40, 100)));
  anim.Recolor(120, 1.35f);
  EXPECT_EQ(anim.frames.size(), 2u);
  EXPECT_EQ(device.live, 2);  // the old views were released
  anim.Recolor(0, 1.0f);
  // Hue 0 and saturation 1 reproduce the colours within integer truncation.
  const std::vector<uint8_t>& last = device.first_pixels.back();
  EXPECT_NEAR(last[0], 200, 1);
  EXPECT_NEAR(last[1], 40, 1);
  EXPECT_NEAR(last[2], 100, 1);
  EXPECT_EQ(last[3], 255);
  // The decoded copy is gone once the device has the frames: each re-tint decodes again.
  EXPECT_TRUE(anim.pixels.empty());
  anim.ReleaseFrames();
  EXPECT_EQ(device.live, 0);
}

TEST(AnimatedImage, DeferredFramesAreMadeByTheFirstRecolor) {
  FakeDevice device;
  AnimatedImage anim;
  ASSERT_TRUE(anim.LoadFromMemory(device, MakeGif({10, 10, 10}, 10, 20, 30), /*make_frames=*/false));
  EXPECT_EQ(anim.frame_count, 3);
  EXPECT_TRUE(anim.frames.empty());
  EXPECT_EQ(device.live, 0);
  anim.Recolor(36.8f, 1.35f);
  EXPECT_EQ(anim.frames.size(), 3u);
  EXPECT_EQ(device.live, 3);
  EXPECT_TRUE(anim.pixels.empty());
}

TEST(RecolorPixels, SaturationZeroGivesTheLuminanceGreyAndKeepsAlpha) {
  // Weights 0.213, 0.715, 0.072: red 255 -> 54, green 255 -> 182, blue 255 -> 18 (truncated).
  const std::vector<uint8_t> in = {255, 0, 0, 77, 0, 255, 0, 255, 0, 0, 255, 0, 255, 255, 255, 9};
  std::vector<uint8_t> out;
  RecolorPixels(in, RecolorMatrix(0, 0), out);
  const std::vector<uint8_t> want = {54, 54, 54, 77, 182, 182, 182, 255, 18, 18, 18, 0, 254, 254, 254, 9};
  ASSERT_EQ(out.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out[i], want[i], 1) << i;
}

TEST(RecolorPixels, ResultsAreClampedToTheByteRange) {
  // A strong saturation pushes a pure colour past 255 and below 0.
  std::vector<uint8_t> out;
  RecolorPixels({255, 0, 0, 255}, RecolorMatrix(0, 3), out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
}

TEST(Pictures, MissingAndBrokenFilesLeaveEmptyPictures) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "welcome.gif", MakeGif({10, 10}, 1, 2, 3));
  test::WriteFileBytes(dir / "logo.png", MakeGif({10}, 4, 5, 6));  // decoded by content, not name
  test::WriteFileBytes(dir / "donate_qr.png", "text named like a picture");
  FakeDevice device;
  Pictures pictures;
  LoadPictures(device, dir.path(), pictures);
  EXPECT_EQ(pictures.welcome_anim.frames.size(), 2u);
  EXPECT_NE(pictures.logo_texture.view, nullptr);
  EXPECT_EQ(pictures.logo_texture.width, 1);
  EXPECT_EQ(pictures.donate_qr_texture.view, nullptr);
  EXPECT_EQ(pictures.donate_qr_texture.width, 0);
  ReleasePictures(device, pictures);
  EXPECT_EQ(device.live, 0);

  device.refuse = true;  // a device that cannot make textures
  const Texture refused = LoadTexture(device, dir / "logo.png");
  EXPECT_EQ(refused.view, nullptr);
  EXPECT_EQ(refused.width, 0);
}

}  // namespace
}  // namespace velmora::ui
