// The Linux window: GLFW with an OpenGL 3 context, the interface library's GLFW and OpenGL 3
// back ends, a fixed-size window centred on the work area and scaled by the monitor's content
// scale, frame pacing where vertical sync is not honoured, and the stop signals.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "platform/linux/gui/desktop_linux.h"
#include "platform/linux/gui/png_image.h"
#include "platform/linux/gui/status_notifier.h"
#include "platform/window.h"

namespace velmora::platform {
namespace {

std::atomic<bool> g_stop_signal{false};
// The one session-end action, for the X connection's loss (the desktop went away).
std::function<void()>* g_session_end = nullptr;

void OnStopSignal(int) { g_stop_signal.store(true); }

int OnXConnectionLost(Display*) {
  // Xlib ends the process after this handler; shut down (tunnel, proxy, save) first.
  if (g_session_end != nullptr && *g_session_end) (*g_session_end)();
  std::_Exit(0);
}

void InstallStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

void IgnoreGlfwError(int, const char*) {}

class GlTextures final : public TextureDevice {
 public:
  TextureId CreateTextureRGBA(const unsigned char* pixels, int width, int height) override {
    if (pixels == nullptr || width <= 0 || height <= 0) return nullptr;
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) return nullptr;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (glGetError() != GL_NO_ERROR) {
      glDeleteTextures(1, &id);
      return nullptr;
    }
    return reinterpret_cast<TextureId>(static_cast<uintptr_t>(id));
  }

  void ReleaseTexture(TextureId texture) override {
    if (texture == nullptr) return;
    const GLuint id = static_cast<GLuint>(reinterpret_cast<uintptr_t>(texture));
    glDeleteTextures(1, &id);
  }
};

void SetIcon(GLFWwindow* window, const std::filesystem::path& path) {
  RgbaImage icon;
  if (!DecodePngFile(path, icon)) return;
  GLFWimage image{icon.width, icon.height, icon.pixels.data()};
  glfwSetWindowIcon(window, 1, &image);
}

class GlfwWindow final : public Window {
 public:
  GlfwWindow(GLFWwindow* window, float scale, int refresh_hz, std::function<void()> on_session_end,
             const std::filesystem::path& assets_dir)
      : window_(window),
        scale_(scale),
        desktop_(window),
        on_session_end_(std::move(on_session_end)),
        tray_(std::make_unique<StatusNotifier>(assets_dir, [] { glfwPostEmptyEvent(); })) {
    if (refresh_hz <= 0) refresh_hz = 60;
    interval_ = std::chrono::nanoseconds(1'000'000'000LL / refresh_hz);
    last_present_ = std::chrono::steady_clock::now();
    g_session_end = &on_session_end_;
    XSetIOErrorHandler(OnXConnectionLost);
    iconified_ = glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0;
    glfwSetWindowUserPointer(window_, this);
    glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int iconified) {
      if (auto* self = static_cast<GlfwWindow*>(glfwGetWindowUserPointer(w))) self->iconified_ = iconified != 0;
    });
    // The close button asks; the loop decides (keep running, quit, or ask the user).
    glfwSetWindowCloseCallback(window_, [](GLFWwindow* w) {
      glfwSetWindowShouldClose(w, GLFW_FALSE);
      if (auto* self = static_cast<GlfwWindow*>(glfwGetWindowUserPointer(w))) self->close_requested_ = true;
    });
  }

  ~GlfwWindow() override {
    tray_.reset();  // its thread wakes the loop through GLFW
    g_session_end = nullptr;
    glfwSetWindowCloseCallback(window_, nullptr);
    glfwSetWindowIconifyCallback(window_, nullptr);
    glfwSetWindowUserPointer(window_, nullptr);
    glfwDestroyWindow(window_);
    glfwTerminate();
  }

  float DpiScale() const override { return scale_; }
  void* NativeHandle() const override { return window_; }
  TextureDevice& Textures() override { return textures_; }
  Desktop& DesktopServices() override { return desktop_; }

  bool InitInterfaceBackends() override {
    if (!ImGui_ImplGlfw_InitForOpenGL(window_, true)) return false;
    if (!ImGui_ImplOpenGL3_Init("#version 130")) {
      ImGui_ImplGlfw_Shutdown();
      return false;
    }
    RecordInput();
    backends_ = true;
    return true;
  }

  void ShutdownInterfaceBackends() override {
    if (!backends_) return;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    backends_ = false;
  }

  bool PumpEvents() override {
    glfwPollEvents();
    return !glfwWindowShouldClose(window_) && !g_stop_signal.load();
  }

  bool TakeCloseRequest() override { return std::exchange(close_requested_, false); }
  // Thread-safe in GLFW, and harmless once the library has ended (it only reports an error).
  std::function<void()> Waker() override {
    return [] { glfwPostEmptyEvent(); };
  }

  void WaitEvents(std::chrono::nanoseconds timeout) override {
    if (timeout.count() <= 0) return;
    // glfwWaitEventsTimeout also dispatches what arrived; PumpEvents finds the queue empty.
    glfwWaitEventsTimeout(std::chrono::duration<double>(timeout).count());
  }

  // From the iconify event rather than glfwGetWindowAttrib, which asks the X server (a round
  // trip) every time: the minimised loop checks this 25 times a second.
  bool IsMinimized() const override { return iconified_; }
  bool IsFocused() const override { return glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0; }
  void Minimize() override {
    if (!visible_) Raise();
    glfwIconifyWindow(window_);
  }
  void Hide() override {
    glfwHideWindow(window_);
    visible_ = false;
  }
  // Kept here rather than asked of the X server (a round trip each time).
  bool IsVisible() const override { return visible_; }
  NotificationArea& Tray() override { return *tray_; }

  void TakeInputEvents(std::vector<InputEvent>& out) override {
    out.insert(out.end(), input_.begin(), input_.end());
    input_.clear();
  }

  void NewFrame() override {
    ImGui_ImplOpenGL3_NewFrame();  // the first call makes the device objects, the font texture too
    ImGui_ImplGlfw_NewFrame();
    if (!font_texture_narrowed_) {
      font_texture_narrowed_ = true;
      NarrowFontTexture();
    }
  }

  void Present() override {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.03529412f, 0.03529412f, 0.043137256f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window_);
    // Where the swap did not wait for the vertical blank, wait out the rest of the interval.
    const auto now = std::chrono::steady_clock::now();
    const auto sleep = PacingSleep(now - last_present_, interval_);
    if (sleep.count() > 0) std::this_thread::sleep_for(sleep);
    last_present_ = std::chrono::steady_clock::now();
  }

  void Raise() override {
    if (!shown_once_) {
      shown_once_ = true;
      visible_ = true;
      glfwShowWindow(window_);
      return;
    }
    visible_ = true;
    glfwRestoreWindow(window_);
    glfwShowWindow(window_);
    glfwFocusWindow(window_);
  }

 private:
  static GlfwWindow* Self(GLFWwindow* w) { return static_cast<GlfwWindow*>(glfwGetWindowUserPointer(w)); }

  static InputEvent::Modifier ModifierOf(int key) {
    switch (key) {
      case GLFW_KEY_LEFT_CONTROL:
      case GLFW_KEY_RIGHT_CONTROL: return InputEvent::Modifier::kCtrl;
      case GLFW_KEY_LEFT_SHIFT:
      case GLFW_KEY_RIGHT_SHIFT: return InputEvent::Modifier::kShift;
      case GLFW_KEY_LEFT_ALT:
      case GLFW_KEY_RIGHT_ALT: return InputEvent::Modifier::kAlt;
      case GLFW_KEY_LEFT_SUPER:
      case GLFW_KEY_RIGHT_SUPER: return InputEvent::Modifier::kSuper;
      default: return InputEvent::Modifier::kNone;
    }
  }

  // Takes over the back end's button, wheel, key, character and focus callbacks: the events are
  // kept in order for the interface layer instead of being written into the library's state at
  // once. The back end keeps its pointer position, cursor-enter and monitor handling.
  void RecordInput() {
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int) {
      GlfwWindow* self = Self(w);
      if (self == nullptr || action == GLFW_REPEAT) return;
      double x = 0, y = 0;
      glfwGetCursorPos(w, &x, &y);
      InputEvent e;
      e.kind = InputEvent::Kind::kMouseButton;
      e.code = button;
      e.down = action == GLFW_PRESS;
      e.x = static_cast<float>(x);
      e.y = static_cast<float>(y);
      self->input_.push_back(e);
    });
    glfwSetScrollCallback(window_, [](GLFWwindow* w, double dx, double dy) {
      GlfwWindow* self = Self(w);
      if (self == nullptr) return;
      InputEvent e;
      e.kind = InputEvent::Kind::kWheel;
      e.x = static_cast<float>(dx);
      e.y = static_cast<float>(dy);
      self->input_.push_back(e);
    });
    // A held key's repeats are the library's own (it repeats a key held down), as before.
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int, int action, int) {
      GlfwWindow* self = Self(w);
      if (self == nullptr || action == GLFW_REPEAT || key < 0) return;
      InputEvent e;
      e.kind = InputEvent::Kind::kKey;
      e.code = key;
      e.down = action == GLFW_PRESS;
      e.modifier = ModifierOf(key);
      self->input_.push_back(e);
    });
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int c) {
      GlfwWindow* self = Self(w);
      if (self == nullptr) return;
      InputEvent e;
      e.kind = InputEvent::Kind::kChar;
      e.code = static_cast<int>(c);
      self->input_.push_back(e);
    });
    glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int focused) {
      GlfwWindow* self = Self(w);
      if (self == nullptr) return;
      InputEvent e;
      e.kind = InputEvent::Kind::kFocus;
      e.down = focused != 0;
      self->input_.push_back(e);
    });
  }

  std::vector<InputEvent> input_;
  GLFWwindow* window_;
  float scale_;
  GlTextures textures_;
  LinuxDesktop desktop_;
  std::function<void()> on_session_end_;
  std::chrono::nanoseconds interval_{};
  std::chrono::steady_clock::time_point last_present_;
  // The back end uploads the font atlas as RGBA texels, white with the glyph coverage in alpha:
  // four bytes where one carries everything. Where the context can swizzle (OpenGL 3.3), the same
  // texture gets one-channel storage that reads as (1, 1, 1, coverage): the same pixels on the
  // screen from a quarter of the memory (3 MB less for a 2048 x 512 atlas; in the process itself
  // with a software driver). Runs before the atlas's own pixels are dropped after the first frame.
  static void NarrowFontTexture() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (version == nullptr || std::sscanf(version, "%d.%d", &major, &minor) != 2 || major * 10 + minor < 33) return;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    unsigned char* alpha = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsAlpha8(&alpha, &w, &h);
    const GLuint id = static_cast<GLuint>(reinterpret_cast<uintptr_t>(atlas->TexID));
    if (alpha == nullptr || id == 0) return;
    GLint last = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, alpha);
    const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
  }

  bool backends_ = false;
  bool iconified_ = false;
  bool font_texture_narrowed_ = false;
  bool close_requested_ = false;
  bool visible_ = false;
  bool shown_once_ = false;
  std::unique_ptr<StatusNotifier> tray_;
};

}  // namespace

std::unique_ptr<Window> CreateMainWindow(const WindowSpec& spec, std::string& error) {
  const char* x_display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x_display == nullptr || *x_display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    error = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set); use velmora-cli for headless use";
    return nullptr;
  }
  glfwSetErrorCallback(IgnoreGlfwError);
  if (!glfwInit()) {
    error = "cannot open the display: the windowing system did not start (GLFW)";
    return nullptr;
  }
  InstallStopSignals();

  // Scale from the monitor's content scale, then fitted to the work area.
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  float scale = 1.0f;
  int work_x = 0, work_y = 0, work_w = 0, work_h = 0;
  int refresh_hz = 60;
  if (monitor != nullptr) {
    float sx = 1.0f, sy = 1.0f;
    glfwGetMonitorContentScale(monitor, &sx, &sy);
    if (sy > 0.0f) scale = sy;
    glfwGetMonitorWorkarea(monitor, &work_x, &work_y, &work_w, &work_h);
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) refresh_hz = mode->refreshRate;
  }

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_FALSE);
  // The interface draws flat triangles in order: no depth or stencil buffer, no multisampling
  // (each would be one more window-sized buffer in the driver, 1.5 MB apiece at 460 x 800).
  glfwWindowHint(GLFW_DEPTH_BITS, 0);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  glfwWindowHint(GLFW_SAMPLES, 0);
  GLFWwindow* window = glfwCreateWindow(static_cast<int>(kLogicalWidth * scale), static_cast<int>(kLogicalHeight * scale),
                                        kWindowTitle, nullptr, nullptr);
  if (window == nullptr) {
    glfwTerminate();
    error = "cannot create an OpenGL 3 window: the graphics driver offers no OpenGL 3.0 context";
    return nullptr;
  }

  // The frame is known once the window exists (0 without a window manager).
  int frame_left = 0, frame_top = 0, frame_right = 0, frame_bottom = 0;
  glfwGetWindowFrameSize(window, &frame_left, &frame_top, &frame_right, &frame_bottom);
  if (work_h > 0) {
    scale = FitScaleToWorkArea(scale, work_h, [&](int, int h) { return h + frame_top + frame_bottom; });
  }
  const int width = static_cast<int>(kLogicalWidth * scale);
  const int height = static_cast<int>(kLogicalHeight * scale);
  glfwSetWindowSize(window, width, height);
  glfwSetWindowSizeLimits(window, width, height, width, height);
  if (work_w > 0 && work_h > 0) {
    const int outer_w = width + frame_left + frame_right;
    const int outer_h = height + frame_top + frame_bottom;
    glfwSetWindowPos(window, work_x + (work_w - outer_w) / 2 + frame_left, work_y + (work_h - outer_h) / 2 + frame_top);
  }
  SetIcon(window, spec.icon_path);

  glfwMakeContextCurrent(window);
  if (glGetString(GL_VERSION) == nullptr) {
    glfwDestroyWindow(window);
    glfwTerminate();
    error = "OpenGL did not initialise: the context has no version";
    return nullptr;
  }
  glfwSwapInterval(1);
  return std::make_unique<GlfwWindow>(window, scale, refresh_hz, spec.on_session_end, spec.icon_path.parent_path());
}

}  // namespace velmora::platform

namespace velmora::platform {

bool DecodePngFile(const std::filesystem::path& path, RgbaImage& image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int w = 0, h = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()),
                                          &w, &h, &channels, 4);
  if (pixels == nullptr) return false;
  image.width = w;
  image.height = h;
  image.pixels.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  stbi_image_free(pixels);
  return true;
}

const char* GraphicsApiName() { return "OpenGL 3"; }

}  // namespace velmora::platform
