// The interfaces and the route out on Linux, over rtnetlink: a link dump (name, flags and the
// driver's kind, "tun" for tun and tap devices) and a route lookup like `ip route get`, which
// follows the policy rules, so a tunnel routing through a table of its own is seen too.
#include "platform/network_routes.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace velmora::platform {
namespace {

constexpr int kAnswerTimeoutMs = 1000;

class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  bool Open() const { return fd_ >= 0; }

  bool Send(const void* request, size_t length) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd_, request, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) ==
           static_cast<ssize_t>(length);
  }

  // Calls on_message(header, payload, payload length) for each answer to sequence seq until the
  // dump's end, an error message or (for a single answer) the first message. False on a failed
  // read or a silent kernel.
  template <typename OnMessage>
  bool Receive(uint32_t seq, bool dump, OnMessage on_message) {
    std::vector<char> buffer(32768);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kAnswerTimeoutMs) <= 0) return false;
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (got <= 0) return false;
      size_t left = static_cast<size_t>(got);
      for (const char* at = buffer.data(); left >= sizeof(nlmsghdr);) {
        nlmsghdr header;
        std::memcpy(&header, at, sizeof(header));
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > left) return false;
        if (header.nlmsg_seq == seq) {
          if (header.nlmsg_type == NLMSG_DONE) return true;
          const char* payload = at + NLMSG_HDRLEN;
          const size_t payload_length = header.nlmsg_len - NLMSG_HDRLEN;
          if (!on_message(header, payload, payload_length)) return true;
          if (!dump) return true;
        }
        const size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= left) break;
        at += step;
        left -= step;
      }
    }
  }

 private:
  int fd_;
};

// Walks the attributes in [at, at + length): on_attribute(type, data, data length).
template <typename OnAttribute>
void ForEachAttribute(const char* at, size_t length, OnAttribute on_attribute) {
  while (length >= sizeof(rtattr)) {
    rtattr attribute;
    std::memcpy(&attribute, at, sizeof(attribute));
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length) return;
    on_attribute(attribute.rta_type & NLA_TYPE_MASK, at + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
    const size_t step = RTA_ALIGN(attribute.rta_len);
    if (step >= length) return;
    at += step;
    length -= step;
  }
}

bool ReadLinks(NetlinkSocket& socket, std::vector<NetworkLink>& links) {
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  if (!socket.Send(&request, sizeof(request))) return false;
  bool failed = false;
  const bool read = socket.Receive(1, true, [&](const nlmsghdr& header, const char* payload, size_t length) {
    if (header.nlmsg_type == NLMSG_ERROR) {
      failed = true;
      return false;
    }
    if (header.nlmsg_type != RTM_NEWLINK || length < sizeof(ifinfomsg)) return true;
    ifinfomsg info;
    std::memcpy(&info, payload, sizeof(info));
    NetworkLink link;
    link.index = static_cast<uint32_t>(info.ifi_index);
    // A TUN device with no program attached is switched on but has no carrier.
    link.up = (info.ifi_flags & IFF_UP) != 0 && (info.ifi_flags & IFF_LOWER_UP) != 0;
    const size_t attributes = NLMSG_ALIGN(sizeof(ifinfomsg));
    if (length < attributes) return true;
    ForEachAttribute(payload + attributes, length - attributes, [&](unsigned type, const char* data, size_t size) {
      if (type == IFLA_IFNAME) {
        link.name.assign(data, strnlen(data, size));
      } else if (type == IFLA_LINKINFO) {
        ForEachAttribute(data, size, [&](unsigned inner, const char* kind, size_t kind_size) {
          if (inner == IFLA_INFO_KIND) link.tun = std::string(kind, strnlen(kind, kind_size)) == "tun";
        });
      }
    });
    links.push_back(std::move(link));
    return true;
  });
  return read && !failed;
}

// The interface of the route to address; 0 when the kernel has none (its answer is an error).
bool ReadRoute(NetlinkSocket& socket, const in_addr& address, uint32_t& link) {
  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[RTA_SPACE(sizeof(in_addr))];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(sizeof(in_addr));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 2;
  request.route.rtm_family = AF_INET;
  request.route.rtm_dst_len = 32;
  rtattr destination{};
  destination.rta_len = RTA_LENGTH(sizeof(in_addr));
  destination.rta_type = RTA_DST;
  std::memcpy(request.attributes, &destination, sizeof(destination));
  std::memcpy(request.attributes + RTA_LENGTH(0), &address, sizeof(address));
  if (!socket.Send(&request, request.header.nlmsg_len)) return false;
  link = 0;
  return socket.Receive(2, false, [&](const nlmsghdr& header, const char* payload, size_t length) {
    if (header.nlmsg_type != RTM_NEWROUTE || length < sizeof(rtmsg)) return false;
    const size_t attributes = NLMSG_ALIGN(sizeof(rtmsg));
    if (length < attributes) return false;
    ForEachAttribute(payload + attributes, length - attributes, [&](unsigned type, const char* data, size_t size) {
      if (type == RTA_OIF && size >= sizeof(uint32_t)) std::memcpy(&link, data, sizeof(uint32_t));
    });
    return false;
  });
}

}  // namespace

RouteFacts QueryRouteFacts(const std::string& ipv4_address) {
  RouteFacts facts;
  in_addr address{};
  if (::inet_pton(AF_INET, ipv4_address.c_str(), &address) != 1) return facts;
  NetlinkSocket socket;
  if (!socket.Open() || !ReadLinks(socket, facts.links) || !ReadRoute(socket, address, facts.route_link)) {
    return RouteFacts{};
  }
  facts.known = true;
  return facts;
}

}  // namespace velmora::platform
