// Builds the document of a short-lived latency-probe core: one local HTTP port whose every
// connection goes through the bare node, without the user's routing, DNS or TLS switches; and
// its batch form, one such port per node in one core.
#pragma once
#include <cstdint>
#include <vector>

#include "keys/parsed_node.h"

namespace velmora {

// Pure; safe to call from several latency workers at once.
Json BuildProbeConfig(const ParsedNode& node, int32_t port);

// One node of a batch probe and the local port that leads to it.
struct ProbeBatchEntry {
  const ParsedNode* node = nullptr;
  int32_t port = 0;
};

// Whether a node can share a batch core: a full configuration brings its own outbound tags and
// references between them, so it keeps a core of its own.
bool ProbeBatchable(const ParsedNode& node);

// The batch document: for entry i an HTTP inbound "http-in-<i>" on its port, the node's outbound
// prepared as for the single-node document and tagged "proxy-<i>", and a rule joining the two.
// Every entry's node must be ProbeBatchable. Pure.
Json BuildProbeBatchConfig(const std::vector<ProbeBatchEntry>& entries);

}  // namespace velmora
