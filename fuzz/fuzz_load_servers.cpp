// Fuzz target: servers.json from raw bytes. Loading never fails, and whatever it loads survives a
// save (in both layouts: the file's and the indented one) and a second load unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/servers_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const velmora::StoredState loaded = velmora::ParseServersText(text);
  for (const std::string& saved : {velmora::SerializeServers(loaded), velmora::CompactServersText(loaded)}) {
    bool parsed = false;
    const velmora::StoredState reloaded = velmora::ParseServersText(saved, &parsed);
    if (!parsed || !(reloaded == loaded)) std::abort();
  }
  return 0;
}
