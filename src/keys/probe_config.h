// Builds the document of a short-lived latency-probe core: one local HTTP port whose every
// connection goes through the bare node, without the user's routing, DNS or TLS switches.
#pragma once
#include <cstdint>

#include "keys/parsed_node.h"

namespace velmora {

// Pure; safe to call from several latency workers at once.
Json BuildProbeConfig(const ParsedNode& node, int32_t port);

}  // namespace velmora
