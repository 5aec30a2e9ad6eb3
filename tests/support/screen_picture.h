// Pictures of the client's window taken by the window tests (Xlib on Linux, GDI under Wine):
// saving them as PNG files for a person to look at, and the cheap pixel facts the tests assert
// about them (size, not blank, the main button's colour, the connected particles, the toast,
// how much two pictures differ in their text).
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmora::test {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Colours of the client's look the pictures are checked against.
inline constexpr Rgb kWindowBackground{0x09, 0x09, 0x0B};  // the clear colour and WindowBg
inline constexpr Rgb kButtonBody{0x18, 0x18, 0x1B};        // button, chip and toast bodies at rest
inline constexpr Rgb kDefaultAccent{0xE1, 0x1D, 0x48};     // "#E11D48"

// Over the background, the colour c drawn at alpha a.
Rgb Blend(Rgb c, double a, Rgb over = kWindowBackground);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
  Rgb At(int x, int y) const;
};

// Writes the picture as an 8-bit RGB PNG; false when the file could not be written.
bool SavePng(const Picture& picture, const std::filesystem::path& file);
// Width and height from a PNG file's header; false when it is no PNG.
bool PngSize(const std::filesystem::path& file, int& width, int& height);

bool Near(Rgb a, Rgb b, int tolerance);
// Pixels within tolerance of the colour, in rows [y0, y1) and columns [x0, x1) (-1: the edge).
int CountNear(const Picture& p, Rgb colour, int tolerance, int y0 = 0, int y1 = -1, int x0 = 0, int x1 = -1);
// Rows holding at least min_pixels pixels within tolerance of the colour.
int RowsWith(const Picture& p, Rgb colour, int tolerance, int min_pixels);
// The share (0..1) of the picture taken by its most frequent colour, and how many colours it has.
double MostFrequentShare(const Picture& p);
int DistinctColours(const Picture& p);
// The most frequent colour of rows [y0, y1).
Rgb MostFrequentColour(const Picture& p, int y0, int y1);
// Pixels that are text-bright (luma >= 150) in one picture and not in the other: what the labels
// drawn in them differ by. The background particles never reach that brightness (alpha <= 0.54).
int BrightDifference(const Picture& a, const Picture& b);

// The scenes the window tests take, in both languages, and what each must show.
enum class Scene { Import, Idle, Connecting, Connected, Toast };
const char* SceneName(Scene scene);

// Facts of the picture of one scene that come from the client's look: window size, not blank, the
// window background, the main button's fill (#18181B at rest, the accent while connecting or
// connected), the accent-coloured particles of a connected tunnel, the toast pill.
// Reports every failed fact as a test failure; the picture's file is named in each.
void ExpectSceneFacts(Scene scene, const Picture& p, int width, int height, const std::string& file);
// One line of the measured facts, for the test's output.
std::string DescribeFacts(const Picture& p);
// True once the picture shows what the scene waits for (the state the client has reached): the
// tests take the picture then, polling for it within a bound.
bool SceneReady(Scene scene, const Picture& p);
// The pictures of one language (import, idle, connecting, connected) differ from each other, and
// every scene differs between Russian and English.
void ExpectScenesDiffer(const std::map<std::string, Picture>& by_name);

// A client of the system under test, started afresh for every scene.
class SceneClient {
 public:
  virtual ~SceneClient() = default;
  // Starts the client with this servers.json in its data directory and the stand-in core
  // behaving as told (tests/fixtures/fake_core.cpp); true once its window shows.
  virtual bool Launch(const std::string& servers_json, const std::string& core_behaviour) = 0;
  // The window's client area as the screen shows it now; empty when it cannot be read.
  virtual Picture Capture() = 0;
  // A left click at (x, y) of the client area.
  virtual bool Click(int x, int y) = 0;
  // Closes the window as a user does and waits for the client to end; its exit code.
  virtual int Stop() = 0;
  // What the client said (for failure messages).
  virtual std::string Diagnostics() = 0;
};

// Takes every scene in Russian and English with fresh starts of the client: the import panel
// (no nodes), the tunnel card idle, connecting (a core whose test run takes a minute) and
// connected (a good core), then the toast of the reconnect button clicked while connected.
// Writes out_dir/<lang>-<scene>.png, checks every picture's facts, then how they differ.
void TakeAndCheckScenes(SceneClient& client, const std::filesystem::path& out_dir);

}  // namespace velmora::test
