// The private dbus-daemon and the stand-in logind, called over sd-bus as any client would.
#include "support/private_bus_linux.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <filesystem>
#include <thread>


namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A connection of the test's own to the private bus.
sd_bus* Connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  // Being a bus client makes sd-bus send the Hello call that a dbus-daemon expects first.
  // sd_bus_start does not wait for the handshake; the first method call completes it.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

constexpr const char kPath[] = "/org/freedesktop/login1";
constexpr const char kTestInterface[] = "org.velmora.TestLogind";

}  // namespace

bool WaitForFile(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

PrivateBus::PrivateBus() {
  const fs::path socket = dir_ / "bus";
  WriteFileBytes(dir_ / "bus.conf", "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                                        "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                        "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
  const std::string daemon = FindProgram("dbus-daemon");
  // The order matters: nothing is started without a program, and the socket file shows that the
  // daemon is listening. --nofork keeps the daemon as the very process daemon_ started.
  started_ = !daemon.empty() &&
             daemon_.Start({daemon, "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"}) &&
             WaitForFile(socket);
  // Set even when the start failed, so check Started() before using it.
  address_ = "unix:path=" + socket.string();
}

TestLogind::TestLogind() {
  if (!bus_.Started()) return;
  // Set before logind_ starts, so that the child inherits the private address.
  system_bus_.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_.Address().c_str());
  started_ = logind_.Start({VELMORA_FAKE_LOGIND, (dir_ / "ready").string()}) && WaitForFile(dir_ / "ready");
}

TestLogind::~TestLogind() { logind_.Stop(); }

bool TestLogind::Emit(const std::string& member, bool value) {
  sd_bus* bus = Connect(bus_.Address());
  if (bus == nullptr) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus, "org.freedesktop.login1", kPath, kTestInterface, "Emit", &error, nullptr, "sb",
                                   member.c_str(), static_cast<int>(value));
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return r >= 0;
}

std::vector<std::string> TestLogind::Inhibitors() {
  std::vector<std::string> locks;
  sd_bus* bus = Connect(bus_.Address());
  // A failure gives a marker entry instead of an empty list, so waiting for "no locks" cannot
  // succeed on a dead bus.
  if (bus == nullptr) return {"(no bus)"};
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.login1", kPath, kTestInterface, "Inhibitors", &error, &reply, "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "s") > 0) {
    // lock points into reply, so each string is copied before the message is released.
    const char* lock = nullptr;
    while (sd_bus_message_read(reply, "s", &lock) > 0) locks.emplace_back(lock);
  } else {
    locks = {"(no answer)"};
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return locks;
}

// The comparison is exact, order and duplicates included. The list is read before the deadline is
// checked, so even a timeout of 0 gets one look.
bool TestLogind::WaitForInhibitors(const std::vector<std::string>& expected, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Inhibitors() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace velmora::test
