// Pictures of the client's window: PNG files and the pixel facts the window tests assert.
#include "support/screen_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>
#include <unordered_map>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace velmora::test {
namespace {

uint32_t Key(Rgb c) { return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b); }

int Luma(Rgb c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; }

std::string Hex(Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r & 0xFF, c.g & 0xFF, c.b & 0xFF);
  return text;
}

// The main button is 40 units high and spans the card (about 420 of the window's 460 pixels at
// scale 1): a fill seen on at least this many rows, each this wide, is a button body.
constexpr int kButtonRows = 25;
constexpr int kButtonRowPixels = 200;
// Connected, the particles of the front layer (about a third of the 110) take the accent at
// alpha 0.7; those in the open (not behind a card) leave at least this many pixels of it.
constexpr int kConnectedParticlePixels = 40;

}  // namespace

Rgb Blend(Rgb c, double a, Rgb over) {
  auto mix = [a](int top, int bottom) { return static_cast<int>(std::lround(top * a + bottom * (1.0 - a))); };
  return Rgb{mix(c.r, over.r), mix(c.g, over.g), mix(c.b, over.b)};
}

Rgb Picture::At(int x, int y) const {
  const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

bool SavePng(const Picture& picture, const std::filesystem::path& file) {
  std::string bytes;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  if (stbi_write_png_to_func(append, &bytes, picture.width, picture.height, 3, picture.rgb.data(),
                             picture.width * 3) == 0) {
    return false;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool PngSize(const std::filesystem::path& file, int& width, int& height) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!std::equal(kSignature, kSignature + 8, head) || std::string(reinterpret_cast<char*>(head + 12), 4) != "IHDR") {
    return false;
  }
  auto be32 = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
  width = be32(16);
  height = be32(20);
  return true;
}

bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

int CountNear(const Picture& p, Rgb colour, int tolerance, int y0, int y1, int x0, int x1) {
  if (y1 < 0) y1 = p.height;
  if (x1 < 0) x1 = p.width;
  int count = 0;
  for (int y = std::max(0, y0); y < std::min(y1, p.height); ++y) {
    for (int x = std::max(0, x0); x < std::min(x1, p.width); ++x) count += Near(p.At(x, y), colour, tolerance) ? 1 : 0;
  }
  return count;
}

int RowsWith(const Picture& p, Rgb colour, int tolerance, int min_pixels) {
  int rows = 0;
  for (int y = 0; y < p.height; ++y) rows += CountNear(p, colour, tolerance, y, y + 1) >= min_pixels ? 1 : 0;
  return rows;
}

double MostFrequentShare(const Picture& p) {
  std::unordered_map<uint32_t, int> counts;
  int best = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) best = std::max(best, ++counts[Key(p.At(x, y))]);
  }
  return p.width * p.height > 0 ? static_cast<double>(best) / (p.width * p.height) : 1.0;
}

int DistinctColours(const Picture& p) {
  std::unordered_map<uint32_t, int> counts;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) ++counts[Key(p.At(x, y))];
  }
  return static_cast<int>(counts.size());
}

Rgb MostFrequentColour(const Picture& p, int y0, int y1) {
  std::unordered_map<uint32_t, int> counts;
  uint32_t best = 0;
  int best_count = -1;
  for (int y = std::max(0, y0); y < std::min(y1, p.height); ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint32_t k = Key(p.At(x, y));
      if (++counts[k] > best_count) best_count = counts[k], best = k;
    }
  }
  return Rgb{static_cast<int>(best >> 16 & 0xFF), static_cast<int>(best >> 8 & 0xFF), static_cast<int>(best & 0xFF)};
}

int BrightDifference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return a.width * a.height + b.width * b.height;
  int count = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) count += (Luma(a.At(x, y)) >= 150) != (Luma(b.At(x, y)) >= 150) ? 1 : 0;
  }
  return count;
}

const char* SceneName(Scene scene) {
  switch (scene) {
    case Scene::Import: return "import";
    case Scene::Idle: return "idle";
    case Scene::Connecting: return "connecting";
    case Scene::Connected: return "connected";
    case Scene::Toast: return "toast";
  }
  return "?";
}

namespace {

bool Lit(Scene scene) { return scene == Scene::Connecting || scene == Scene::Connected || scene == Scene::Toast; }

int AccentRows(const Picture& p) { return RowsWith(p, kDefaultAccent, 3, kButtonRowPixels); }
int RestingRows(const Picture& p) { return RowsWith(p, kButtonBody, 3, kButtonRowPixels); }
int ConnectedParticlePixels(const Picture& p) { return CountNear(p, Blend(kDefaultAccent, 0.7), 2); }

// The toast pill: #18181B, centred, its bottom 32 units above the window's bottom edge, about 26
// units high; its text is #FAFAFA (text-bright where the small font's strokes cover a pixel).
// Counted in the middle half of the band it lies in.
int ToastBodyPixels(const Picture& p) {
  return CountNear(p, kButtonBody, 3, p.height - 32 - 30, p.height - 32, p.width / 4, p.width * 3 / 4);
}
int ToastTextPixels(const Picture& p) {
  int bright = 0;
  for (int y = p.height - 32 - 30; y < p.height - 32; ++y) {
    for (int x = p.width / 4; x < p.width * 3 / 4; ++x) bright += Luma(p.At(x, y)) >= 150 ? 1 : 0;
  }
  return bright;
}

}  // namespace

std::string DescribeFacts(const Picture& p) {
  return std::to_string(p.width) + "x" + std::to_string(p.height) + ", main colour share " +
         std::to_string(MostFrequentShare(p)) + ", " + std::to_string(DistinctColours(p)) + " colours, rows of #18181B " +
         std::to_string(RestingRows(p)) + ", rows of accent " + std::to_string(AccentRows(p)) +
         ", connected-particle pixels " + std::to_string(ConnectedParticlePixels(p)) + ", toast body/text pixels " +
         std::to_string(ToastBodyPixels(p)) + "/" + std::to_string(ToastTextPixels(p));
}

bool SceneReady(Scene scene, const Picture& p) {
  if (p.width <= 0 || p.height <= 0) return false;
  switch (scene) {
    case Scene::Import:
    case Scene::Idle: return RestingRows(p) >= kButtonRows;
    case Scene::Connecting: return AccentRows(p) >= kButtonRows;
    case Scene::Connected: return AccentRows(p) >= kButtonRows && ConnectedParticlePixels(p) >= kConnectedParticlePixels;
    case Scene::Toast: return ToastBodyPixels(p) >= 1000 && ToastTextPixels(p) >= 40;
  }
  return false;
}

void ExpectSceneFacts(Scene scene, const Picture& p, int width, int height, const std::string& file) {
  SCOPED_TRACE(file);
  ASSERT_EQ(p.width, width) << "the picture is not the window's width";
  ASSERT_EQ(p.height, height) << "the picture is not the window's height";
  int png_w = 0, png_h = 0;
  EXPECT_TRUE(PngSize(file, png_w, png_h)) << "no PNG file";
  EXPECT_EQ(png_w, width);
  EXPECT_EQ(png_h, height);
  // Not blank: no colour takes most of the window, and the drawing has many shades.
  EXPECT_LT(MostFrequentShare(p), 0.9);
  EXPECT_GE(DistinctColours(p), 64);
  // The header's strip shows the window background between the particles.
  const Rgb top = MostFrequentColour(p, 0, 16);
  EXPECT_TRUE(Near(top, kWindowBackground, 2)) << "the top of the window is " << Hex(top) << ", not #09090B";
  // The main button (paste on the import panel, CONNECT at rest): a #18181B body framed in the
  // accent; while connecting or connected the body itself is the accent.
  if (Lit(scene)) {
    EXPECT_GE(AccentRows(p), kButtonRows) << "no accent-filled main button";
  } else {
    EXPECT_GE(RestingRows(p), kButtonRows) << "no #18181B main button";
    EXPECT_LT(AccentRows(p), 5) << "an accent-filled area where the main button should be at rest";
  }
  // Only a connected tunnel turns the front layer of particles into the accent.
  const int particles = ConnectedParticlePixels(p);
  if (scene == Scene::Connected) {
    EXPECT_GE(particles, kConnectedParticlePixels) << "no accent-coloured particles while connected";
  } else if (scene != Scene::Toast) {  // the reconnect behind the toast may be under way
    EXPECT_LT(particles, kConnectedParticlePixels / 2) << "accent-coloured particles while not connected";
  }
  if (scene == Scene::Toast) {
    EXPECT_GE(ToastBodyPixels(p), 1000) << "no toast pill above the bottom edge";
    EXPECT_GE(ToastTextPixels(p), 40) << "no toast text";
  } else {
    EXPECT_LT(ToastBodyPixels(p), 400) << "a toast-like pill above the bottom edge";
  }
}

void ExpectScenesDiffer(const std::map<std::string, Picture>& by_name) {
  // What sets two scenes apart is their text (labels, status line, button); a few hundred
  // pixels of it at least.
  constexpr int kMinTextDifference = 300;
  const char* langs[] = {"ru", "en"};
  const Scene scenes[] = {Scene::Import, Scene::Idle, Scene::Connecting, Scene::Connected};
  for (const char* lang : langs) {
    for (size_t i = 0; i < std::size(scenes); ++i) {
      for (size_t j = i + 1; j < std::size(scenes); ++j) {
        const std::string a = std::string(lang) + "-" + SceneName(scenes[i]);
        const std::string b = std::string(lang) + "-" + SceneName(scenes[j]);
        if (!by_name.count(a) || !by_name.count(b)) continue;
        EXPECT_GE(BrightDifference(by_name.at(a), by_name.at(b)), kMinTextDifference) << a << " looks like " << b;
      }
    }
  }
  for (Scene scene : scenes) {
    const std::string ru = std::string("ru-") + SceneName(scene), en = std::string("en-") + SceneName(scene);
    if (!by_name.count(ru) || !by_name.count(en)) continue;
    EXPECT_GE(BrightDifference(by_name.at(ru), by_name.at(en)), kMinTextDifference)
        << ru << " looks like " << en << ": the language did not change the labels";
  }
}

namespace {

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A small subscription of four nodes (the fourth with a Russian name), the first selected.
std::string ServersJson(const std::string& lang, bool with_nodes, bool autoconnect) {
  if (!with_nodes) return R"({"servers":[],"settings":{"lang":")" + lang + R"("}})";
  const char* names[] = {"Netherlands — Amsterdam", "Germany — Frankfurt", "Finland — Helsinki", "Россия — Москва"};
  std::string nodes;
  for (int i = 0; i < 4; ++i) {
    const std::string key = "vless://5f1c4a52-3b6e-4c1d-9a7e-2d8b0c6f1e9" + std::to_string(i) + "@127.0.0.1:" +
                            std::to_string(41001 + i * 1000) + "?security=none&type=tcp#node" + std::to_string(i);
    nodes += (i ? "," : "") + std::string(R"({"name":")") + names[i] + R"(","url":")" + key +
             R"(","source":"sub","ping":-2,"fav":false})";
  }
  return R"({"servers":[)" + nodes + R"(],"expire":"До 31.12.2026 · 118 ГБ","sub_url":"https://example.invalid/sub",)"
         R"("sub_name":"Velmora Premium",)"
         // Refreshed just now, so the window's timer does not try the unreachable link.
         R"("subscriptions":[{"id":"1","url":"https://example.invalid/sub","name":"Velmora Premium",)"
         R"("expire":"До 31.12.2026 · 118 ГБ","updated_at":)" + std::to_string(UnixNow()) + R"(,"checked_at":)" +
         std::to_string(UnixNow()) + R"(}],"settings":{"lang":")" + lang + R"(","autoconnect":)" +
         (autoconnect ? "true" : "false") + R"(,"failover":false,"mode":"proxy","ping_method":"tcp"}})";
}

// Polls the window's picture until the scene shows (bounded: a start under Wine on a loaded
// machine takes seconds); the last picture either way.
Picture AwaitScene(SceneClient& client, Scene scene, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  Picture p;
  for (;;) {
    p = client.Capture();
    if (SceneReady(scene, p) || std::chrono::steady_clock::now() >= deadline) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

void TakeAndCheckScenes(SceneClient& client, const std::filesystem::path& out_dir) {
  std::filesystem::create_directories(out_dir);
  std::cout << "screenshots: " << out_dir.string() << std::endl;
  std::map<std::string, Picture> pictures;
  auto keep = [&](const std::string& lang, Scene scene, const Picture& p) {
    const std::string name = lang + "-" + SceneName(scene);
    const std::filesystem::path file = out_dir / (name + ".png");
    EXPECT_TRUE(SavePng(p, file)) << file.string();
    std::cout << name << ".png: " << DescribeFacts(p) << std::endl;
    // The window is 460 x 800 units; the test displays (Xvfb, Wine) run at 96 DPI, one pixel a unit.
    ExpectSceneFacts(scene, p, 460, 800, file.string());
    pictures[name] = p;
  };
  struct Run {
    Scene scene;
    bool nodes, autoconnect;
    const char* core;
  };
  const Run runs[] = {
      {Scene::Import, false, false, "good"},
      {Scene::Idle, true, false, "good"},
      {Scene::Connecting, true, true, "slow_test 60000"},
      {Scene::Connected, true, true, "good"},
  };
  for (const char* lang : {"ru", "en"}) {
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(lang) + "-" + SceneName(run.scene));
      ASSERT_TRUE(client.Launch(ServersJson(lang, run.nodes, run.autoconnect), run.core))
          << "the client showed no window: " << client.Diagnostics();
      keep(lang, run.scene, AwaitScene(client, run.scene, 60000));
      if (run.scene == Scene::Connected) {
        // The reconnect button sits on the top-right corner of the IP tile; while connected its
        // click shows the toast "Переподключение узла..." / "Reconnecting...".
        EXPECT_TRUE(client.Click(210, 240)) << "the click could not be made";
        keep(lang, Scene::Toast, AwaitScene(client, Scene::Toast, 5000));
      }
      EXPECT_EQ(client.Stop(), 0) << client.Diagnostics();
    }
  }
  ExpectScenesDiffer(pictures);
}

}  // namespace velmora::test
