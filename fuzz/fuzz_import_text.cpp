// Fuzz target: ParseImportText on arbitrary bodies. Every key it returns must parse again to the
// same name, appear once, and every error is "no keys found" or a refused key with its reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "keys/key_list.h"
#include "keys/share_link.h"

// The seed corpus holds a 10,000-line body (about 330 KB). Without a length limit libFuzzer would
// mutate inputs up to that size and run a few executions a second; unless the command line says
// otherwise, inputs are kept to 1 KB (seeds are cut to that length too): room for a few dozen
// lines or configurations, which is what the list structure needs; ParseKey has its own target.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char limit[] = "-max_len=1024";
  for (int i = 0; i < *argc; ++i) {
    if (std::string_view((*argv)[i]).rfind("-max_len=", 0) == 0) return 0;
  }
  args.assign(*argv, *argv + *argc);
  args.push_back(limit);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const velmora::ImportResult result = velmora::ParseImportText(text);
  std::set<std::string> urls;
  for (const auto& [name, url] : result.keys) {
    if (!urls.insert(url).second) std::abort();
    velmora::Message error;
    const auto node = velmora::ParseKey(url, error);
    if (!node || node->name != name) std::abort();
  }
  // Every error is "no keys found" or a refused key named with its reason.
  for (const velmora::Message& line : result.errors) {
    if (!line.Is(velmora::TextId::NoKeysFound) && !line.Is(velmora::TextId::KeyRefusedAs)) std::abort();
  }
  if (result.errors.size() == 1 && result.errors[0].Is(velmora::TextId::NoKeysFound) && !result.keys.empty()) std::abort();
  return 0;
}
