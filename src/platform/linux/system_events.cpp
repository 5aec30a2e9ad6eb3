// Sleep and network events on Linux: logind's PrepareForSleep on the system bus, with a "delay"
// inhibitor for sleep so the event is out before the machine sleeps, and rtnetlink's route and
// address notices; default routes read from the calling thread's network namespace.
#include "platform/system_events.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/system_bus.h"

namespace velmora::platform {
namespace {

constexpr const char kSleepWhy[] = "Pauses the tunnel's checks before the system sleeps";

// The aligned size of a netlink header: where a notice's own message starts.
constexpr size_t kNetlinkHeader = NLMSG_ALIGN(sizeof(nlmsghdr));

// Whether one rtnetlink notice (its bytes, header first, `length` of them) may be a network
// change a tunnel cares about: a default route of the main table, or an IPv4 address, appearing
// or going. The parts are copied out, as the receive buffer promises no alignment for them.
bool IsNetworkChange(const char* notice, size_t length) {
  nlmsghdr header;
  std::memcpy(&header, notice, sizeof(header));
  switch (header.nlmsg_type) {
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
      if (length < kNetlinkHeader + sizeof(rtmsg)) return false;
      rtmsg route;
      std::memcpy(&route, notice + kNetlinkHeader, sizeof(route));
      return route.rtm_dst_len == 0 && route.rtm_table == RT_TABLE_MAIN;
    }
    case RTM_NEWADDR:
    case RTM_DELADDR: {
      if (length < kNetlinkHeader + sizeof(ifaddrmsg)) return false;
      ifaddrmsg address;
      std::memcpy(&address, notice + kNetlinkHeader, sizeof(address));
      return address.ifa_family == AF_INET;
    }
    default:
      return false;
  }
}

// The default routes of one table of /proc, one "family device gateway" line each; a route on
// loopback is left out (the kernel keeps unreachable IPv6 defaults there).
void DefaultRoutesIn(const char* file, bool ipv6, std::set<std::string>& out) {
  std::ifstream in(file);
  std::string line;
  if (!ipv6) std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream words(line);
    if (ipv6) {
      std::string dest, prefix, src, src_prefix, next_hop, metric, refs, use, flags, device;
      words >> dest >> prefix >> src >> src_prefix >> next_hop >> metric >> refs >> use >> flags >> device;
      if (dest == std::string(32, '0') && prefix == "00" && device != "lo") out.insert("6 " + device + " " + next_hop);
    } else {
      std::string device, dest, gateway, flags, refs, use, metric, mask;
      words >> device >> dest >> gateway >> flags >> refs >> use >> metric >> mask;
      if (dest == "00000000" && mask == "00000000" && device != "lo") out.insert("4 " + device + " " + gateway);
    }
  }
}

// The default routes of the calling thread's network namespace (thread-self, as the watch's
// socket sees it).
std::set<std::string> DefaultRoutes() {
  std::set<std::string> routes;
  DefaultRoutesIn("/proc/thread-self/net/route", false, routes);
  DefaultRoutesIn("/proc/thread-self/net/ipv6_route", true, routes);
  return routes;
}

// What a tunnel's reach depends on: the default routes and the IPv4 addresses of the interfaces.
// IPv6 addresses are left out: their lifetimes are renewed with every router advertisement.
std::set<std::string> NetworkFingerprint() {
  std::set<std::string> facts = DefaultRoutes();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return facts;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof(text));
    facts.insert(std::string("a ") + a->ifa_name + " " + text);
  }
  freeifaddrs(list);
  return facts;
}

class LinuxSystemEvents final : public SystemEventWatch {
 public:
  explicit LinuxSystemEvents(SystemEventCallback on_event) : on_event_(std::move(on_event)) {
    on_sleep_ = [this](bool starting) { OnSleepSignal(starting); };
    bus_.Start([this](sd_bus* bus) {
      bus_handle_ = bus;
      if (!WatchLogindSignal(bus, "PrepareForSleep", &on_sleep_)) return false;
      sleep_fd_ = TakeLogindInhibitor(bus, "sleep", kSleepWhy);
      return true;  // without the lock the signal still comes, only with no time to spare
    });
    StartNetlink();
  }

  ~LinuxSystemEvents() override {
    bus_.Stop();
    if (sleep_fd_ >= 0) close(sleep_fd_);
    if (netlink_thread_.joinable()) {
      stop_.store(true);
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof(one));
      netlink_thread_.join();
    }
    if (netlink_fd_ >= 0) close(netlink_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
  }

 private:
  // On the bus thread.
  void OnSleepSignal(bool starting) {
    if (starting) {
      on_event_(SystemEvent::Suspending);
      // Delivered: the machine may sleep now.
      if (sleep_fd_ >= 0) close(sleep_fd_);
      sleep_fd_ = -1;
    } else {
      if (sleep_fd_ < 0) sleep_fd_ = TakeLogindInhibitor(bus_handle_, "sleep", kSleepWhy);
      on_event_(SystemEvent::Resumed);
    }
  }

  // The socket is made here, so it watches the network namespace of the thread that made the watch.
  void StartNetlink() {
    netlink_fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (netlink_fd_ < 0 || wake_fd_ < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR;
    if (bind(netlink_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) return;
    fingerprint_ = NetworkFingerprint();
    netlink_thread_ = std::thread([this] { NetlinkLoop(); });
  }

  void NetlinkLoop() {
    char buffer[16384];
    while (!stop_.load()) {
      pollfd fds[2] = {{netlink_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t got = recv(netlink_fd_, buffer, sizeof(buffer), 0);
      if (got < 0) {
        // ENOBUFS: notices were lost; what they were about is read afresh.
        if (errno == ENOBUFS && NetworkFingerprint() != fingerprint_) {
          fingerprint_ = NetworkFingerprint();
          on_event_(SystemEvent::NetworkChanged);
        }
        continue;
      }
      bool notice = false;
      // The notices read together, each as long as its header says and never past what came.
      const size_t total = static_cast<size_t>(got);
      for (size_t offset = 0; offset + sizeof(nlmsghdr) <= total;) {
        nlmsghdr header;
        std::memcpy(&header, buffer + offset, sizeof(header));
        const size_t length = header.nlmsg_len;
        if (length < sizeof(nlmsghdr) || length > total - offset) break;
        notice = notice || IsNetworkChange(buffer + offset, length);
        offset += NLMSG_ALIGN(length);
      }
      // One event for the notices read together, and only when what they are about changed (a
      // renewed route or address is no change).
      if (!notice) continue;
      std::set<std::string> now = NetworkFingerprint();
      if (now == fingerprint_) continue;
      fingerprint_ = std::move(now);
      on_event_(SystemEvent::NetworkChanged);
    }
  }

  SystemEventCallback on_event_;
  std::function<void(bool)> on_sleep_;
  SystemBusThread bus_;
  sd_bus* bus_handle_ = nullptr;  // the bus thread's, used only there
  int sleep_fd_ = -1;             // the bus thread's while it runs
  int netlink_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::set<std::string> fingerprint_;  // the netlink thread's once it runs
  std::thread netlink_thread_;
};

}  // namespace

std::unique_ptr<SystemEventWatch> WatchSystemEvents(SystemEventCallback on_event) {
  return std::make_unique<LinuxSystemEvents>(std::move(on_event));
}

bool HasDefaultRoute() { return !DefaultRoutes().empty(); }

}  // namespace velmora::platform
