// Reading the core's own log for why a request through it failed.
#pragma once
#include <string>
#include <vector>

namespace velmora {

// The core's words on why the proxy failed: the last "failed to process outbound traffic" line
// (the outbound's error chain; the inbound's lines only repeat that the request got no answer),
// cut to its last two causes without the package paths, at most 240 bytes and "...". Empty when there is
// none. The line may still hold the key's secrets: pass it through WithoutSecrets before showing.
std::string CoreFailureLine(const std::vector<std::string>& lines);

}  // namespace velmora
