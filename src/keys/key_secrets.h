// Keeping a key's secrets out of what is shown or copied: every id, password and key of the
// node's proxy outbound is replaced by "***" in a text (a line the core printed, a report).
#pragma once
#include <string>

#include "keys/parsed_node.h"

namespace velmora {

// text with every secret of node's outbound (values of at least 3 characters) replaced by "***".
std::string WithoutSecrets(std::string text, const ParsedNode& node);

}  // namespace velmora
