// Asking xdg-desktop-portal for a picture through sd-bus. The call returns a Request object at
// once; the user's answer comes later as that object's Response signal. The signal can arrive
// before the call's reply, so the subscription is made first, and Responses that reach us
// before we know our Request's path are kept until the reply says which one is ours.
#include "platform/linux/gui/portal_picker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/linux/file_uri.h"

namespace velmora::platform {
namespace {

constexpr const char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr const char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr const char* kPictureGlobs[] = {"*.png", "*.PNG", "*.jpg", "*.JPG", "*.jpeg", "*.JPEG",
                                         "*.bmp", "*.BMP", "*.gif", "*.GIF"};
constexpr size_t kMaxUriBytes = 16 * 1024;  // a 4096-byte path percent-encoded, with room
constexpr size_t kMaxEarlyResponses = 8;

// An image filter and an all-files filter, in the portal's a(sa(us)) form (0 = glob).
int AppendFilter(sd_bus_message* m, const char* name, const char* const* globs, size_t count) {
  int r = sd_bus_message_open_container(m, 'r', "sa(us)");
  if (r >= 0) r = sd_bus_message_append(m, "s", name);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(us)");
  for (size_t i = 0; r >= 0 && i < count; ++i) r = sd_bus_message_append(m, "(us)", 0u, globs[i]);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int AppendOpenFileArgs(sd_bus_message* m, const std::string& parent, const ImagePickTexts& texts,
                       const std::string& token) {
  static const char* const kAll[] = {"*"};
  int r = sd_bus_message_append(m, "ss", parent.c_str(), texts.title.c_str());
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "modal", "b", 1);
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "multiple", "b", 0);
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", "filters");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(sa(us))");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa(us))");
  if (r >= 0) r = AppendFilter(m, texts.pictures.c_str(), kPictureGlobs, std::size(kPictureGlobs));
  if (r >= 0) r = AppendFilter(m, texts.all_files.c_str(), kAll, 1);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", "current_filter");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(sa(us))");
  if (r >= 0) r = AppendFilter(m, texts.pictures.c_str(), kPictureGlobs, std::size(kPictureGlobs));
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// What a Response(u response, a{sv} results) says: 0 with the first of "uris", 1 cancelled,
// anything else (2 = the portal failed) means another dialog should be tried.
PortalAnswer ReadResponse(sd_bus_message* m) {
  uint32_t code = 2;
  if (sd_bus_message_read(m, "u", &code) < 0) return {PortalOutcome::kUnavailable, {}};
  if (code == 1) return {PortalOutcome::kCancelled, {}};
  if (code != 0) return {PortalOutcome::kUnavailable, {}};
  // A choice we cannot use (no URI, a remote one) ends the pick as a cancel: the user did answer,
  // and a second dialog would only ask again.
  PortalAnswer answer{PortalOutcome::kCancelled, {}};
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return answer;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return answer;
    if (std::strcmp(key, "uris") == 0 && sd_bus_message_enter_container(m, 'v', "as") > 0) {
      if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return answer;
      bool first = true;
      const char* uri = nullptr;
      while (sd_bus_message_read_basic(m, 's', &uri) > 0) {
        if (!first) continue;  // one file was asked for; the rest is read past
        first = false;
        const size_t length = ::strnlen(uri, kMaxUriBytes + 1);
        if (length > kMaxUriBytes) continue;
        if (auto path = LocalPathFromFileUri(std::string_view(uri, length))) answer = {PortalOutcome::kChosen, *path};
      }
      if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0) return answer;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return answer;
    }
    if (sd_bus_message_exit_container(m) < 0) return answer;
  }
  return answer;
}

// The state of one request while the thread waits for it.
struct Request {
  sd_bus* bus = nullptr;
  std::string token;
  std::string handle;  // the reply's Request path; empty until the reply is in
  std::vector<std::pair<std::string, PortalAnswer>> early;  // Responses on other paths before it
  bool done = false;
  PortalAnswer answer{PortalOutcome::kUnavailable, {}};

  void Finish(PortalAnswer a) {
    if (done) return;
    done = true;
    answer = std::move(a);
  }
  std::string ExpectedPath() const {
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr) return {};
    return PortalRequestPath(unique, token);
  }
};

int OnResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* request = static_cast<Request*>(userdata);
  const char* path = sd_bus_message_get_path(m);
  if (path == nullptr || request->done) return 0;
  // Portals since 0.9 put the Request at the path made from our name and token; older ones
  // chose their own and only the reply tells which.
  if (path == request->ExpectedPath() || (!request->handle.empty() && path == request->handle)) {
    request->Finish(ReadResponse(m));
  } else if (request->handle.empty() && request->early.size() < kMaxEarlyResponses) {
    request->early.emplace_back(path, ReadResponse(m));
  }
  return 0;
}

int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* request = static_cast<Request*>(userdata);
  const char* handle = nullptr;
  if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "o", &handle) < 0 ||
      handle == nullptr) {
    request->Finish({PortalOutcome::kUnavailable, {}});
    return 0;
  }
  request->handle = handle;
  for (const auto& [path, answer] : request->early) {
    if (path == request->handle) request->Finish(answer);
  }
  request->early.clear();
  return 0;
}

// The portal leaving the bus while its dialog is open (it crashed or was restarted) ends the
// request: no answer would ever come.
int OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* request = static_cast<Request*>(userdata);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (std::strcmp(name, kPortalName) == 0 && new_owner[0] == '\0') request->Finish({PortalOutcome::kUnavailable, {}});
  return 0;
}

int PollTimeoutMs(sd_bus* bus) {
  uint64_t until = UINT64_MAX;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  if (until <= now_us) return 0;
  const uint64_t ms = (until - now_us + 999) / 1000;
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

std::string NextToken() {
  static std::atomic<unsigned> counter{0};
  return "velmora_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

}  // namespace

std::string PortalRequestPath(std::string_view unique_name, std::string_view token) {
  std::string sender(unique_name);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + std::string(token);
}

PortalPicker::PortalPicker() : cancel_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PortalPicker::~PortalPicker() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (::write(cancel_fd_, &one, sizeof one) < 0) {
      // Cannot fail: the counter is far from overflowing.
    }
    thread_.join();
  }
  if (cancel_fd_ >= 0) ::close(cancel_fd_);
}

bool PortalPicker::Start(const ImagePickTexts& texts, const std::string& parent_window) {
  if (thread_.joinable() || cancel_fd_ < 0) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = false;
    answer_ = {};
  }
  thread_ = std::thread([this, texts, parent_window] { Run(texts, parent_window); });
  return true;
}

PortalAnswer PortalPicker::Poll() {
  if (!thread_.joinable()) return {};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!done_) return {};
  }
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(answer_, PortalAnswer{});
}

void PortalPicker::Run(ImagePickTexts texts, std::string parent_window) {
  Request request;
  request.token = NextToken();
  sd_bus_slot* response_slot = nullptr;
  sd_bus_slot* owner_slot = nullptr;
  sd_bus_slot* call_slot = nullptr;
  sd_bus_message* call = nullptr;
  // Messages leave in order: both subscriptions are in place at the bus before the portal sees
  // the call, so no Response can slip past.
  bool started = sd_bus_open_user(&request.bus) >= 0 &&
                 sd_bus_match_signal_async(request.bus, &response_slot, kPortalName, nullptr,
                                           "org.freedesktop.portal.Request", "Response", OnResponse, nullptr,
                                           &request) >= 0 &&
                 sd_bus_match_signal_async(request.bus, &owner_slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "NameOwnerChanged", OnNameOwnerChanged, nullptr,
                                           &request) >= 0 &&
                 sd_bus_message_new_method_call(request.bus, &call, kPortalName, kPortalPath,
                                                "org.freedesktop.portal.FileChooser", "OpenFile") >= 0 &&
                 AppendOpenFileArgs(call, parent_window, texts, request.token) >= 0 &&
                 sd_bus_call_async(request.bus, &call_slot, call, OnReply, &request, 0) >= 0;
  bool cancelled = false;
  while (started && !request.done) {
    int r = 0;
    while ((r = sd_bus_process(request.bus, nullptr)) > 0 && !request.done) {
    }
    if (r < 0) break;  // the bus went away
    if (request.done) break;
    const int events = sd_bus_get_events(request.bus);
    pollfd fds[2] = {{sd_bus_get_fd(request.bus), static_cast<short>(events < 0 ? POLLIN : events), 0},
                     {cancel_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, PollTimeoutMs(request.bus));
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) {
      cancelled = true;
      break;
    }
  }
  // Closing the connection also tells the portal to drop the dialog of a cancelled wait. No
  // flush: a bus that stopped reading must not hold up the client's exit.
  sd_bus_slot_unref(call_slot);
  sd_bus_slot_unref(owner_slot);
  sd_bus_slot_unref(response_slot);
  sd_bus_message_unref(call);
  if (request.bus != nullptr) sd_bus_close_unref(request.bus);
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = cancelled ? PortalAnswer{PortalOutcome::kCancelled, {}} : request.answer;
  done_ = true;
}

}  // namespace velmora::platform
