// Fuzz target: ExplainCoreError on arbitrary core output. It must always give a short, non-empty
// message (the longest form is the "too old" text around 120 bytes of the core's words).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keys/core_diagnostics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const velmora::Message message = velmora::ExplainCoreError(output);
  for (const std::string& text : {message.Ru(), message.En()}) {
    if (text.empty() || text.size() > 300) std::abort();
  }
  return 0;
}
