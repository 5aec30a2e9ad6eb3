// Fuzzes the decoding of the file:// URI a desktop portal answers with: whatever it is given, a
// path comes back only absolute, without NUL bytes and within PATH_MAX.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/file_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  const auto path = velmora::platform::LocalPathFromFileUri(uri);
  if (path && (path->empty() || (*path)[0] != '/' || path->find('\0') != std::string::npos || path->size() > 4096)) {
    std::abort();
  }
  return 0;
}
