// The Windows window: process set-up (app user model id, DPI awareness), the scale fitted to
// the work area, the window class and caption, the Direct3D 11 device and swap chain (with the
// WARP retry), the interface library's Win32 and DX11 back ends, the window procedure and the
// frame pacing for displays whose Present does not wait for the vertical blank.
#include <windows.h>
#include <d3d11.h>
#include <dwmapi.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>
#include <shobjidl.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/windows/gui/desktop_windows.h"
#include "platform/windows/gui/tray_win32.h"
#include "platform/windows/gui/wide_text.h"
#include "platform/window.h"

// Opens the client's single main window and connects it to Direct3D and Dear ImGui.
// CreateMainWindow prepares the process, sizes and creates the HWND, then wraps it in a
// Win32Window, which makes the device. PumpEvents dispatches messages to WindowProc, which queues
// input in an InputRecorder for TakeInputEvents, offers the rest to ImGui and the tray, and leaves
// a close request in a global for TakeCloseRequest. A frame runs from NewFrame to Present, which
// draws the finished ImGui data and paces the loop. WindowProc is a plain function, so it reaches
// the window object through globals and GWLP_USERDATA, which are set and cleared with the object's
// life.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

namespace velmora::platform {
namespace {

// single_instance.cpp looks for the running copy's window by this same class name, so the two
// strings must change together.
constexpr wchar_t kWindowClass[] = L"VelmoraVPNWindow";
constexpr wchar_t kAppUserModelId[] = L"velmora.vpn.client.2";
// No sizing frame and no maximise box, so the client area keeps the size the swap chain was made
// for. WS_VISIBLE is absent too: the window stays hidden until the first Raise.
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kDarkModeAttribute = 20;     // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr DWORD kCaptionColorAttribute = 35;  // DWMWA_CAPTION_COLOR

// The one session-end action of the process, called from the window procedure.
std::function<void()>* g_session_end = nullptr;
// What the window procedure hands on: the user's close, and the notification icon's messages.
bool g_close_requested = false;
// Not owned. Null before Win32Window's constructor has finished making the tray and again once its
// destructor starts.
Win32Tray* g_tray = nullptr;

// Accepts null and clears the caller's pointer, so failure paths can release everything without
// tracking what was made, and a second call does nothing.
template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// Must run before any window exists or any size is measured, because DPI awareness decides which
// pixel sizes Windows reports. The newer function is looked up at run time, since linking to it
// would stop the program from starting where user32 lacks it. If it is missing or refuses, the
// older call is used.
void SetUpProcess() {
  SetCurrentProcessExplicitAppUserModelID(kAppUserModelId);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  auto set_context = user32 != nullptr ? reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
                                             GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                                       : nullptr;
  // DPI_AWARENESS_CONTEXT_SYSTEM_AWARE is the handle value -2.
  if (set_context == nullptr || !set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-2)))) SetProcessDPIAware();
}

// Scale relative to 96 DPI: 144 gives 1.5. Where GetDpiForSystem is absent, the screen's device
// context supplies the value.
float SystemDpiScale() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using GetDpiFn = UINT(WINAPI*)();
  auto get_dpi = user32 != nullptr
                     ? reinterpret_cast<GetDpiFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")))
                     : nullptr;
  UINT dpi = 0;
  if (get_dpi != nullptr) {
    dpi = get_dpi();
  } else {
    HDC screen = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  // A failed query counts as 96, a scale of 1, so no size is ever multiplied by zero.
  if (dpi == 0) dpi = 96;
  return static_cast<float>(dpi) / 96.0f;
}

// Outer size for a client area of the logical size times the scale. AdjustWindowRectEx moves left
// and top below zero, so callers must take differences, not right and bottom alone.
RECT OuterRect(float scale) {
  RECT r = {0, 0, static_cast<LONG>(kLogicalWidth * scale), static_cast<LONG>(kLogicalHeight * scale)};
  AdjustWindowRectEx(&r, kWindowStyle, FALSE, 0);
  return r;
}

// The window's button, wheel, key, character and focus messages, kept in order for the
// interface layer instead of being written into the interface library's state at once (where a
// press and its release within one frame cancel out). The back end keeps the pointer position,
// the cursor shape and the mouse-leave tracking.
class InputRecorder {
 public:
  // Oldest first. It grows until TakeInputEvents empties it.
  std::vector<InputEvent> events;

  // True when the message was recorded: the back end's handler must not see it as well.
  bool Record(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    InputEvent e;
    switch (msg) {
      // A double-click message takes the place of a second press, so it is recorded as a press.
      // Otherwise its release would arrive without one.
      case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: return Button(hwnd, 0, true, lparam);
      case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: return Button(hwnd, 1, true, lparam);
      case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: return Button(hwnd, 2, true, lparam);
      case WM_XBUTTONDOWN: case WM_XBUTTONDBLCLK: return Button(hwnd, ExtraButton(wparam), true, lparam);
      case WM_LBUTTONUP: return Button(hwnd, 0, false, lparam);
      case WM_RBUTTONUP: return Button(hwnd, 1, false, lparam);
      case WM_MBUTTONUP: return Button(hwnd, 2, false, lparam);
      case WM_XBUTTONUP: return Button(hwnd, ExtraButton(wparam), false, lparam);
      case WM_MOUSEWHEEL:
      case WM_MOUSEHWHEEL: {
        // One notch is 120, so 120 gives 1, -120 gives -1, and a fine wheel sending 60 gives 0.5.
        // The fraction is kept for smooth scrolling.
        const float steps = static_cast<float>(GET_WHEEL_DELTA_WPARAM(wparam)) / WHEEL_DELTA;
        e.kind = InputEvent::Kind::kWheel;
        (msg == WM_MOUSEWHEEL ? e.y : e.x) = steps;
        break;
      }
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_SYSKEYDOWN:
      case WM_SYSKEYUP:
        // Virtual-key codes fit in one byte. Anything larger is left to the back end.
        if (wparam >= 256) return false;
        e.kind = InputEvent::Kind::kKey;
        e.code = static_cast<int>(wparam);
        e.down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
        e.modifier = ModifierOf(wparam);
        // Both Shift (Ctrl, Alt) keys report as one: it is up only when neither is held.
        if (e.modifier != InputEvent::Modifier::kNone && e.modifier != InputEvent::Modifier::kSuper) {
          e.down = (GetKeyState(static_cast<int>(wparam)) & 0x8000) != 0;
        }
        break;
      case WM_CHAR:
        // WM_CHAR carries one UTF-16 unit. A character beyond U+FFFF comes as two messages and so
        // as two events, and the utf16 mark tells the reader to join them.
        if (wparam == 0 || wparam >= 0x10000) return false;
        e.kind = InputEvent::Kind::kChar;
        e.code = static_cast<int>(wparam);
        e.utf16 = true;
        break;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        e.kind = InputEvent::Kind::kFocus;
        e.down = msg == WM_SETFOCUS;
        break;
      default:
        return false;
    }
    events.push_back(e);
    return true;
  }

 private:
  // Left, right and middle are 0 to 2, so the two side buttons continue with 3 and 4.
  static int ExtraButton(WPARAM wparam) { return GET_XBUTTON_WPARAM(wparam) == XBUTTON1 ? 3 : 4; }

  // Key messages give one shared code for the left and right Ctrl, Shift or Alt, while the Windows
  // keys have a code each. That is why Record rechecks the held state for the first three but not
  // for kSuper.
  static InputEvent::Modifier ModifierOf(WPARAM key) {
    switch (key) {
      case VK_CONTROL: return InputEvent::Modifier::kCtrl;
      case VK_SHIFT: return InputEvent::Modifier::kShift;
      case VK_MENU: return InputEvent::Modifier::kAlt;
      case VK_LWIN:
      case VK_RWIN: return InputEvent::Modifier::kSuper;
      default: return InputEvent::Modifier::kNone;
    }
  }

  // A button with the pointer's place in the window. The window holds the mouse while a button
  // is down, so that a release outside it still arrives.
  bool Button(HWND hwnd, int button, bool down, LPARAM lparam) {
    InputEvent e;
    e.kind = InputEvent::Kind::kMouseButton;
    e.code = button;
    e.down = down;
    // The coordinates are signed 16-bit values. While the mouse is captured the pointer can be
    // left of or above the window: a low word of 65526 means -10, which the cast to short
    // restores.
    e.x = static_cast<float>(static_cast<short>(LOWORD(lparam)));
    e.y = static_cast<float>(static_cast<short>(HIWORD(lparam)));
    events.push_back(e);
    const unsigned bit = 1u << button;
    if (down) {
      // Capture lasts from the first press to the last release. Left down makes held_ 1 and
      // captures; right down makes it 3; left up leaves 2, still captured; right up makes it 0 and
      // releases. The GetCapture tests avoid taking or dropping a capture that belongs to another
      // window.
      if (held_ == 0 && GetCapture() == nullptr) SetCapture(hwnd);
      held_ |= bit;
    } else {
      held_ &= ~bit;
      if (held_ == 0 && GetCapture() == hwnd) ReleaseCapture();
    }
    return true;
  }

  // One bit per button now down, bit 0 for the left.
  unsigned held_ = 0;
};

// The order matters: recorder, then ImGui's handler for what was not recorded, then the tray, then
// the cases below. The recorder pointer is null until InitInterfaceBackends succeeds and after
// shutdown, so nothing is queued then.
LRESULT WINAPI WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* input = reinterpret_cast<InputRecorder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // A recorded message goes on to the default handling below (Alt+F4, the focus) as before.
  const bool recorded = input != nullptr && input->Record(hwnd, msg, wparam, lparam);
  if (!recorded && ImGui_ImplWin32_WndProcHandler(hwnd, msg, wparam, lparam)) return 1;
  if (g_tray != nullptr && g_tray->HandleMessage(msg, wparam, lparam)) return 0;
  switch (msg) {
    case WM_DESTROY:
      // Ends the main loop: the WM_QUIT makes PumpEvents return false.
      PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION:
      // Only agrees to the session ending. Another program may still cancel it, so the action
      // waits for WM_ENDSESSION.
      return TRUE;
    case WM_ENDSESSION:
      // wparam is FALSE when the shutdown was cancelled, and then the action must not run.
      if (wparam == TRUE && g_session_end != nullptr && *g_session_end) (*g_session_end)();
      return 0;
    case WM_NCLBUTTONDBLCLK:
      // Swallows the double click on the caption that would otherwise maximise or restore the
      // window.
      if (wparam == HTCAPTION) return 0;
      break;
    case WM_SYSCOMMAND: {
      // Windows uses the low four bits of the command itself, so they are masked off before
      // comparing. Dragging the caption sends 0xF012, which becomes 0xF010, SC_MOVE.
      const WPARAM command = wparam & 0xFFF0;
      // Maximising and sizing would leave the back buffer at the wrong size. SC_KEYMENU is dropped
      // so that Alt or F10 does not open the window menu, which would hold up the frame loop.
      if (command == SC_KEYMENU || command == SC_MAXIMIZE || command == SC_SIZE) return 0;
      // The user's close (caption button, Alt+F4, the taskbar's close) is the loop's to decide;
      // a WM_CLOSE sent directly by another program still ends the client.
      if (command == SC_CLOSE) {
        g_close_requested = true;
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// A TextureId here is a shader resource view. The caller owns one reference and gives it back
// through ReleaseTexture.
class D3DTextures final : public TextureDevice {
 public:
  // Borrowed from Win32Window, without a reference of its own. While it is null, creating a
  // texture returns null.
  ID3D11Device* device = nullptr;

  TextureId CreateTextureRGBA(const unsigned char* pixels, int width, int height) override {
    if (device == nullptr || pixels == nullptr || width <= 0 || height <= 0) return nullptr;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.CPUAccessFlags = 0;
    D3D11_SUBRESOURCE_DATA data = {};
    data.pSysMem = pixels;
    // Rows must be tightly packed, four bytes a pixel: a 32-pixel row is 128 bytes, and width *
    // height * 4 bytes are read.
    data.SysMemPitch = static_cast<UINT>(width) * 4;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, &data, &texture)) || texture == nullptr) return nullptr;
    D3D11_SHADER_RESOURCE_VIEW_DESC view_desc = {};
    view_desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    view_desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view_desc.Texture2D.MipLevels = 1;
    ID3D11ShaderResourceView* view = nullptr;
    const HRESULT hr = device->CreateShaderResourceView(texture, &view_desc, &view);
    texture->Release();  // the view keeps it alive
    if (FAILED(hr)) return nullptr;
    return view;
  }

  void ReleaseTexture(TextureId texture) override {
    if (texture != nullptr) static_cast<ID3D11ShaderResourceView*>(texture)->Release();
  }
};

// Takes over the HWND and destroys it. The globals point into this object, so only one may exist
// at a time.
class Win32Window final : public Window {
 public:
  Win32Window(HWND hwnd, float scale, std::function<void()> on_session_end, const std::filesystem::path& assets_dir)
      : hwnd_(hwnd), scale_(scale), desktop_(hwnd), on_session_end_(std::move(on_session_end)) {
    // Points at the member, not the constructor's argument, so it stays valid until the destructor
    // clears it.
    g_session_end = &on_session_end_;
    g_close_requested = false;
    tray_ = std::make_unique<Win32Tray>(hwnd, assets_dir);
    g_tray = tray_.get();
    DEVMODEW mode = {};
    mode.dmSize = sizeof(mode);
    DWORD hz = 60;
    // A reported frequency of 0 or 1 means the hardware's default rate, not a real number, so 60
    // is kept.
    if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1) {
      hz = mode.dmDisplayFrequency;
    }
    // Time for one refresh: 60 Hz gives 16,666,666 ns, 144 Hz gives 6,944,444 ns.
    interval_ = std::chrono::nanoseconds(1'000'000'000LL / hz);
    last_present_ = std::chrono::steady_clock::now();
  }

  ~Win32Window() override {
    // The globals go first, because DestroyWindow below sends messages straight into WindowProc,
    // which must no longer reach this object.
    g_session_end = nullptr;
    g_tray = nullptr;
    // The shell knows the icon by its window and id, so it is removed while the window still
    // exists.
    tray_.reset();
    // The window may already be gone, for example after a WM_CLOSE sent by another program.
    if (IsWindow(hwnd_)) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    SafeRelease(render_target_);
    SafeRelease(swap_chain_);
    SafeRelease(context_);
    SafeRelease(device_);
    textures_.device = nullptr;
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    // A class cannot be unregistered while a window of it exists, so this comes after
    // DestroyWindow.
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
  }

  // Device and swap chain; false after releasing whatever was made.
  bool CreateDevice() {
    DXGI_SWAP_CHAIN_DESC sd = {};
    sd.BufferCount = 2;
    // Zero width and height make the swap chain take the window's client size.
    sd.BufferDesc.Width = 0;
    sd.BufferDesc.Height = 0;
    sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.BufferDesc.RefreshRate.Numerator = 60;
    sd.BufferDesc.RefreshRate.Denominator = 1;
    sd.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.OutputWindow = hwnd_;
    sd.SampleDesc.Count = 1;
    sd.SampleDesc.Quality = 0;
    sd.Windowed = TRUE;
    sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    const D3D_FEATURE_LEVEL levels[2] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL level;
    HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                                               &sd, &swap_chain_, &device_, &level, &context_);
    // Only an unsupported hardware driver leads to the software device. Any other failure goes
    // directly to the clean-up.
    if (hr == DXGI_ERROR_UNSUPPORTED) {
      hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &sd,
                                         &swap_chain_, &device_, &level, &context_);
    }
    if (FAILED(hr)) {
      SafeRelease(swap_chain_);
      SafeRelease(context_);
      SafeRelease(device_);
      return false;
    }
    // With the discard swap effect, buffer 0 is the one to draw into on each frame, so the view
    // made here once serves every Present.
    ID3D11Texture2D* back_buffer = nullptr;
    if (FAILED(swap_chain_->GetBuffer(0, IID_PPV_ARGS(&back_buffer))) || back_buffer == nullptr ||
        FAILED(device_->CreateRenderTargetView(back_buffer, nullptr, &render_target_))) {
      SafeRelease(back_buffer);
      SafeRelease(swap_chain_);
      SafeRelease(context_);
      SafeRelease(device_);
      return false;
    }
    back_buffer->Release();
    textures_.device = device_;
    return true;
  }

  float DpiScale() const override { return scale_; }
  void* NativeHandle() const override { return hwnd_; }
  TextureDevice& Textures() override { return textures_; }
  Desktop& DesktopServices() override { return desktop_; }

  // Needs a successful CreateDevice and a current ImGui context. The recorder is attached only
  // when both back ends have started; if the second fails, the first is undone.
  bool InitInterfaceBackends() override {
    if (!ImGui_ImplWin32_Init(hwnd_)) return false;
    if (!ImGui_ImplDX11_Init(device_, context_)) {
      ImGui_ImplWin32_Shutdown();
      return false;
    }
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&input_));
    backends_ = true;
    return true;
  }

  // The destructor does not do this, so the caller must do it before destroying the window. A
  // repeated call does nothing.
  void ShutdownInterfaceBackends() override {
    if (!backends_) return;
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ImGui_ImplDX11_Shutdown();
    ImGui_ImplWin32_Shutdown();
    backends_ = false;
  }

  // Empties the whole queue, even past a WM_QUIT. That message is removed here, so false is
  // reported once and the caller must act on it.
  bool PumpEvents() override {
    bool quit = false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0U, 0U, PM_REMOVE)) {
      // Produces the WM_CHAR messages the recorder takes text from.
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      if (msg.message == WM_QUIT) quit = true;
    }
    return !quit;
  }

  void WaitEvents(std::chrono::nanoseconds timeout) override {
    // Rounds down to whole milliseconds: 900 microseconds become 0 and return without waiting.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    if (ms <= 0) return;
    // Wakes for any message already queued too (MWMO_INPUTAVAILABLE), so none waits a tick.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(ms), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }

  // Reading clears the request, so each close is reported once.
  bool TakeCloseRequest() override {
    const bool requested = g_close_requested;
    g_close_requested = false;
    return requested;
  }

  // Copies the handle instead of this, so the function may outlive the window object, and
  // PostMessageW may be called from any thread.
  std::function<void()> Waker() override {
    HWND hwnd = hwnd_;
    // Ends MsgWaitForMultipleObjectsEx; to a window already gone it is simply not delivered.
    return [hwnd] { PostMessageW(hwnd, WM_NULL, 0, 0); };
  }

  bool IsMinimized() const override { return IsIconic(hwnd_) != 0; }
  void Minimize() override { ShowWindow(hwnd_, SW_MINIMIZE); }
  void Hide() override { ShowWindow(hwnd_, SW_HIDE); }
  bool IsVisible() const override { return IsWindowVisible(hwnd_) != 0; }
  NotificationArea& Tray() override { return *tray_; }
  bool IsFocused() const override { return GetForegroundWindow() == hwnd_; }

  void NewFrame() override {
    ImGui_ImplDX11_NewFrame();
    ImGui_ImplWin32_NewFrame();
  }

  // Appends to out without clearing it, keeping the order of arrival.
  void TakeInputEvents(std::vector<InputEvent>& out) override {
    out.insert(out.end(), input_.events.begin(), input_.events.end());
    input_.events.clear();
  }

  // Call after ImGui::Render, which completes the draw data used here.
  void Present() override {
    // 9, 9 and 11 divided by 255, the same colour CreateMainWindow gives the caption.
    static const float clear[4] = {0.03529412f, 0.03529412f, 0.043137256f, 1.0f};
    // ImGui's renderer draws into whatever target is bound, so the binding comes first.
    context_->OMSetRenderTargets(1, &render_target_, nullptr);
    context_->ClearRenderTargetView(render_target_, clear);
    ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
    swap_chain_->Present(1, 0);
    const auto now = std::chrono::steady_clock::now();
    const auto sleep = PacingSleep(now - last_present_, interval_);
    if (sleep.count() > 0) std::this_thread::sleep_for(sleep);
    // Read again after the sleep. Using the earlier value would count the sleep as part of the
    // next frame's time.
    last_present_ = std::chrono::steady_clock::now();
  }

  void Raise() override {
    if (!shown_once_) {
      // The first show takes the start's own show state (a shortcut set to start minimised).
      shown_once_ = true;
      ShowWindow(hwnd_, SW_SHOWDEFAULT);
      UpdateWindow(hwnd_);
      return;
    }
    // Also shows a window put away by Hide or Minimize.
    ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
  }

 private:
  HWND hwnd_;
  float scale_;
  WindowsDesktop desktop_;
  std::function<void()> on_session_end_;
  InputRecorder input_;
  D3DTextures textures_;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  IDXGISwapChain* swap_chain_ = nullptr;
  ID3D11RenderTargetView* render_target_ = nullptr;
  std::chrono::nanoseconds interval_{};
  std::chrono::steady_clock::time_point last_present_;
  bool backends_ = false;
  bool shown_once_ = false;
  std::unique_ptr<Win32Tray> tray_;
};

}  // namespace

// On failure returns null with error empty and the window class unregistered. The tray pictures
// are read from the icon's folder.
std::unique_ptr<Window> CreateMainWindow(const WindowSpec& spec, std::string& error) {
  SetUpProcess();
  float scale = SystemDpiScale();
  RECT work = {0, 0, 0, 0};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int work_w = work.right - work.left;
  const int work_h = work.bottom - work.top;
  // The callback gives the outer height for a client size, so the fit takes the caption and
  // borders into account.
  scale = FitScaleToWorkArea(scale, work_h, [](int w, int h) {
    RECT r = {0, 0, w, h};
    AdjustWindowRectEx(&r, kWindowStyle, FALSE, 0);
    return static_cast<int>(r.bottom - r.top);
  });
  const RECT outer = OuterRect(scale);
  const int outer_w = outer.right - outer.left;
  const int outer_h = outer.bottom - outer.top;
  // Centres the window in the work area: 1920 wide with an 800-wide window leaves 560 on the left.
  const int left = work.left + (work_w - outer_w) / 2;
  const int top = work.top + (work_h - outer_h) / 2;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  HICON icon = static_cast<HICON>(
      LoadImageW(nullptr, spec.icon_path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = CS_CLASSDC;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Without a background brush Windows does not erase the client area, which avoids a flash before
  // Present fills it.
  wc.hbrBackground = nullptr;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, kWindowClass, ToWide(kWindowTitle).c_str(), kWindowStyle, left, top, outer_w, outer_h,
                              nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) {
    UnregisterClassW(kWindowClass, instance);
    error.clear();
    return nullptr;
  }
  const BOOL dark = TRUE;
  // A system that does not know an attribute returns an error, which is ignored: the caption keeps
  // its usual look.
  DwmSetWindowAttribute(hwnd, kDarkModeAttribute, &dark, sizeof(dark));
  const COLORREF caption = RGB(9, 9, 11);
  DwmSetWindowAttribute(hwnd, kCaptionColorAttribute, &caption, sizeof(caption));

  auto window = std::make_unique<Win32Window>(hwnd, scale, spec.on_session_end, spec.icon_path.parent_path());
  if (!window->CreateDevice()) {
    window.reset();
    // Destroying the window posted WM_QUIT (WM_DESTROY): left in the queue it would end the
    // error box the caller shows next before the user could read it.
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    error.clear();
    return nullptr;
  }
  return window;
}

// Has no owner window, so it also works when CreateMainWindow has failed. It returns once the user
// closes the box.
void ShowErrorMessage(const char* caption, const char* text) {
  MessageBoxW(nullptr, ToWide(text).c_str(), ToWide(caption).c_str(), MB_OK | MB_ICONERROR);
}

const char* GraphicsApiName() { return "Direct3D 11"; }

}  // namespace velmora::platform
