// Sleep and network events on Windows: WM_POWERBROADCAST reaches a hidden top-level window on a
// thread of the watch's own (message-only windows get no broadcasts), and the IP helper reports
// interface and route changes; default routes come from the IP forwarding table.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/windows/system_events_windows.h"

namespace velmora::platform {
namespace {

// Turns power broadcasts and IP helper notifications into calls of one SystemEventCallback.
// WindowsSystemEvents owns a thread with a hidden window, whose procedure reports suspend and
// resume, and a NetworkChangeSource, by default IpHelperSource, for interface and default-route
// changes. The callback therefore runs on the window thread or on a notification thread, possibly
// on both at once. Construction waits for the window before it starts the source; destruction
// stops the source before it closes the window and joins the thread.
class IpHelperSource final : public NetworkChangeSource {
 public:
  ~IpHelperSource() override { Stop(); }
  bool Start(std::function<void()> on_change) override {
    // Stored before registering, because a notification may arrive before the registration call
    // has returned.
    on_change_ = std::move(on_change);
    const bool interfaces =
        NotifyIpInterfaceChange(AF_UNSPEC, OnInterface, this, FALSE, &interface_handle_) == NO_ERROR;
    const bool routes = NotifyRouteChange2(AF_UNSPEC, OnRoute, this, FALSE, &route_handle_) == NO_ERROR;
    // One working registration is enough; a failed one leaves its handle null, and Stop skips it.
    return interfaces || routes;
  }
  // Must not be called from inside on_change: the cancel would wait for the very callback that is
  // making it.
  void Stop() override {
    // Cancelling waits for a callback in progress.
    if (interface_handle_ != nullptr) CancelMibChangeNotify2(interface_handle_);
    if (route_handle_ != nullptr) CancelMibChangeNotify2(route_handle_);
    // Cleared so that a second Stop does nothing; the watch's destructor calls Stop and the
    // source's own destructor calls it again.
    interface_handle_ = route_handle_ = nullptr;
  }

 private:
  static void WINAPI OnInterface(void* context, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE) {
    static_cast<IpHelperSource*>(context)->on_change_();
  }
  static void WINAPI OnRoute(void* context, MIB_IPFORWARD_ROW2* row, MIB_NOTIFICATION_TYPE) {
    // Only a default route counts: the core's own and the LAN's routes come and go for other reasons.
    if (row == nullptr || row->DestinationPrefix.PrefixLength == 0) static_cast<IpHelperSource*>(context)->on_change_();
  }

  std::function<void()> on_change_;
  HANDLE interface_handle_ = nullptr;
  HANDLE route_handle_ = nullptr;
};

LRESULT CALLBACK PowerWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_POWERBROADCAST) {
    // Null for messages that arrive while CreateWindowExW is still running, since WindowThread
    // stores the pointer only afterwards.
    auto* on_event = reinterpret_cast<SystemEventCallback*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (on_event != nullptr && *on_event) {
      if (wparam == PBT_APMSUSPEND) (*on_event)(SystemEvent::Suspending);
      // Windows sends the automatic resume always and the other one as well when a person woke it.
      if (wparam == PBT_APMRESUMEAUTOMATIC || wparam == PBT_APMRESUMESUSPEND) (*on_event)(SystemEvent::Resumed);
    }
    return TRUE;
  }
  if (message == WM_CLOSE) {
    // A window can be destroyed only by the thread that created it, which is why the destructor
    // posts WM_CLOSE instead of destroying it directly.
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    // Ends the GetMessageW loop in WindowThread, so that the destructor's join can return.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class WindowsSystemEvents final : public SystemEventWatch {
 public:
  WindowsSystemEvents(SystemEventCallback on_event, std::unique_ptr<NetworkChangeSource> source)
      : on_event_(std::move(on_event)), source_(std::move(source)) {
    // Started in the constructor's body, when the mutex, the condition and the flag that the
    // thread uses all exist.
    thread_ = std::thread([this] { WindowThread(); });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_cv_.wait(lock, [this] { return ready_; });
    }
    // Whether the source started is not passed on: without it the watch still reports power
    // events.
    if (source_) source_->Start([this] { on_event_(SystemEvent::NetworkChanged); });
  }
  ~WindowsSystemEvents() override {
    // First, so that no network notification can reach on_event_ while the members are being torn
    // down.
    if (source_) source_->Stop();
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void WindowThread() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = PowerWindowProc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kSystemEventsWindowClass;
    RegisterClassW(&window_class);  // fails harmlessly when registered already
    HWND window = CreateWindowExW(0, kSystemEventsWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, nullptr);
    // The window borrows the address of on_event_, which stays valid because the destructor joins
    // this thread before the members go. Set before ready_, so power events are delivered once the
    // constructor returns.
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&on_event_));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      window_ = window;
      // Set even when the window could not be created; otherwise the constructor would wait
      // forever.
      ready_ = true;
    }
    ready_cv_.notify_all();
    if (window == nullptr) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }

  SystemEventCallback on_event_;
  std::unique_ptr<NetworkChangeSource> source_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  HWND window_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<NetworkChangeSource> IpHelperChanges() { return std::make_unique<IpHelperSource>(); }

std::unique_ptr<SystemEventWatch> WatchSystemEvents(SystemEventCallback on_event,
                                                    std::unique_ptr<NetworkChangeSource> source) {
  return std::make_unique<WindowsSystemEvents>(std::move(on_event), std::move(source));
}

std::unique_ptr<SystemEventWatch> WatchSystemEvents(SystemEventCallback on_event) {
  return WatchSystemEvents(std::move(on_event), IpHelperChanges());
}

bool HasDefaultRoute() {
  MIB_IPFORWARD_TABLE2* table = nullptr;
  if (GetIpForwardTable2(AF_UNSPEC, &table) != NO_ERROR || table == nullptr) return false;
  bool found = false;
  for (ULONG i = 0; i < table->NumEntries && !found; ++i) {
    // Either address family counts, and the loop stops at the first match.
    found = table->Table[i].DestinationPrefix.PrefixLength == 0;
  }
  FreeMibTable(table);
  return found;
}

}  // namespace velmora::platform
