// The part of the data-file layer both systems share: the names of the durable writer's
// temporary files, and the whole-file read over the piecewise one.
#include "platform/file_io.h"

namespace velmora::platform {

std::filesystem::path TemporaryNamePrefix(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

ReadStatus ReadRegularFile(const std::filesystem::path& file, size_t max_bytes, std::string& out,
                           FileError* error) {
  out.clear();
  RegularFileReader reader;
  if (const ReadStatus opened = reader.Open(file, max_bytes, error); opened != ReadStatus::Ok) return opened;
  out.reserve(static_cast<size_t>(reader.size()));
  char buffer[65536];
  while (const size_t got = reader.Read(buffer, sizeof(buffer), error)) out.append(buffer, got);
  if (reader.status() != ReadStatus::Ok) out.clear();
  return reader.status();
}

}  // namespace velmora::platform
