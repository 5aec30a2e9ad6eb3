// Input faster than the frames, in the real window on the X server: a subscription name typed at
// once, 30 BackSpace taps 12 ms apart, and a 10 ms click on PASTE (through the X test extension,
// as a keyboard and a touchpad make them). The interface library reads each key and button once
// a frame, so without the client's input queue most taps and the click were lost; the saved list
// shows what the window saw.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gui/windowed_client.h"

namespace velmora {
namespace {

using test::WaitUntil;

// Where the import panel's parts are in the 460 x 800 window (one pixel a unit at 96 DPI).
constexpr int kNameFieldX = 230, kNameFieldY = 424;
constexpr int kPasteX = 230, kPasteY = 471;

// Holds the X clipboard with a text while it lives, answering every request for it.
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& display, std::string text) : text_(std::move(text)) {
    d_ = XOpenDisplay(display.c_str());
    if (d_ == nullptr) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    XSetSelectionOwner(d_, clipboard_, w_, CurrentTime);
    XSync(d_, False);
    owned_ = XGetSelectionOwner(d_, clipboard_) == w_;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClipboardOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool Owned() const { return owned_; }

 private:
  void Serve() {
    while (!stop_) {
      if (XPending(d_) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent event;
      XNextEvent(d_, &event);
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& r = event.xselectionrequest;
      XSelectionEvent reply = {};
      reply.type = SelectionNotify;
      reply.display = r.display;
      reply.requestor = r.requestor;
      reply.selection = r.selection;
      reply.target = r.target;
      reply.time = r.time;
      reply.property = None;
      if (r.target == utf8_ || r.target == XA_STRING) {
        const Atom property = r.property != None ? r.property : r.target;
        XChangeProperty(d_, r.requestor, property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
        reply.property = property;
      }
      XSendEvent(d_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(d_);
    }
  }

  std::string text_;
  Display* d_ = nullptr;
  Window w_ = 0;
  Atom clipboard_ = 0, utf8_ = 0;
  bool owned_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class InputBurst : public test::WindowedClient {
 protected:
  int Helper(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", (test::SourceDir() / "scripts/xhelper.py").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunTool(argv, 20000);
  }
};

TEST_F(InputBurst, TypedBurstsAndATenMillisecondClickAreAllSeen) {
  ClipboardOwner clipboard(x.name(), "trojan://pw@burst.example:443#Burst");
  ASSERT_TRUE(clipboard.Owned());
  test::Child client;
  ASSERT_TRUE(Start(client));
  const Window w = AwaitWindow(client);
  ASSERT_NE(w, 0u) << Err(1);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the first frames are drawn

  ASSERT_TRUE(Click(w, kNameFieldX, kNameFieldY));
  ASSERT_EQ(Helper({"focus", std::to_string(w)}), 0);
  // "alpha" and 30 more letters, all within a few frames; then 30 taps, each key down and up at
  // once, 12 ms apart.
  std::vector<std::string> letters = {"keys", "0", "a", "l", "p", "h", "a"};
  letters.insert(letters.end(), 30, "q");
  ASSERT_EQ(Helper(letters), 0);
  std::vector<std::string> taps = {"keys", "12"};
  taps.insert(taps.end(), 30, "BackSpace");
  ASSERT_EQ(Helper(taps), 0);

  // A click of 10 ms on PASTE, after the pointer came over it.
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(x.display(), w, DefaultRootWindow(x.display()), kPasteX, kPasteY, &rx, &ry, &child);
  ASSERT_EQ(Helper({"click", std::to_string(rx), std::to_string(ry), "10"}), 0);

  // The node is saved first, the name the field gave the list right after.
  const std::filesystem::path servers = data_dir / "servers.json";
  std::string saved;
  WaitUntil(
      [&] {
        std::error_code ec;
        saved = std::filesystem::exists(servers, ec) ? test::ReadFileBytes(servers) : "";
        return saved.find("\"sub_name\":\"\"") == std::string::npos && saved.find("burst.example") != std::string::npos;
      },
      10000);
  EXPECT_NE(saved.find("burst.example"), std::string::npos) << "the click on PASTE was not seen: " << saved;
  EXPECT_NE(saved.find("\"sub_name\":\"alpha\""), std::string::npos) << "the name field did not read alpha: " << saved;
}

}  // namespace
}  // namespace velmora
