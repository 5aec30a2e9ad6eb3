// POSIX streams are already binary and terminals UTF-8: nothing to do.
#include "platform/console.h"

namespace velmora::platform {

void SetUpConsoleStreams() {}

std::vector<std::string> CommandLineUtf8(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace velmora::platform
