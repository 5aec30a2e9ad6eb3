// The part of the data-file layer both systems share: the names of the durable writer's
// temporary files.
#include "platform/file_io.h"

namespace velmora::platform {

std::filesystem::path TemporaryNamePrefix(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

}  // namespace velmora::platform
