// The installed core's version and what follows from it: which forms of the connection document
// that core accepts, which keys it cannot run at all, and what it runs in a reduced form.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/texts.h"
#include "keys/parsed_node.h"

namespace velmora {

// A version as one ordered number: 26.1.13 is 26'001'013. 0 means "not known".
constexpr uint32_t CoreVersionCode(uint32_t major, uint32_t minor, uint32_t patch) {
  return major * 1000000 + minor * 1000 + patch;
}

// The core's streamSettings.finalmask (Salamander, the link's own masks) and hysteria's udphop
// first came in this release.
inline constexpr uint32_t kFinalMaskSince = CoreVersionCode(26, 1, 13);
// From this release mKCP's kcpSettings.header and seed are refused; their masks live in finalmask.
inline constexpr uint32_t kKcpMasksSince = CoreVersionCode(26, 1, 31);
// The HTTP/2 transport ("http", "h2") is gone from this release on.
inline constexpr uint32_t kHttp2RemovedIn = CoreVersionCode(24, 12, 15);

// The installed core's version as the capability check found it; 0 until then, or when the
// core does not say. Written on the connection thread, read wherever a document is built.
extern std::atomic<uint32_t> KnownCoreVersion;

// "26.1.13" from a version code; empty for 0.
std::string CoreVersionText(uint32_t version);

// The version in the core's own words: the first "Xray X.Y.Z" of its version output (a "v"
// before the digits is allowed). Nothing when there is none.
std::optional<uint32_t> ParseCoreVersionOutput(std::string_view output);
// "X.Y.Z" (or "vX.Y.Z") alone, as a user writes it.
std::optional<uint32_t> ParseCoreVersionText(std::string_view text);

// Why a core of this version cannot run the node at all (a connection is then not tried), or
// empty when it can or the version is not known. Read from the node's share-link outbound.
Message CoreCannotRun(const ParsedNode& node, uint32_t version);

// What such a core runs in a reduced form, for the event log (port hopping without the core's
// support uses the first port); empty when nothing is reduced.
Message CoreRunsReduced(const ParsedNode& node, uint32_t version);

// A share-link outbound in the form a core of this version accepts: mKCP's header and seed move
// into finalmask on newer cores, hysteria's udphop is dropped on cores without it. A version of 0
// leaves the outbound as it is. Pure.
Json OutboundForCore(Json outbound, uint32_t version);

}  // namespace velmora
