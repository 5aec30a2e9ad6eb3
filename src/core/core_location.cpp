// The core search order and the texts that say where the core was looked for.
#include "core/core_location.h"

#include <system_error>

#include "base/path_text.h"
#include "platform/child_process.h"
#include "platform/paths.h"

namespace velmora {
namespace {

// The error code overload makes an unreadable place count as not found, so the search goes on to
// the next one. A directory of that name does not match either.
bool IsFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::string CoreFileName() { return "xray" + platform::ExecutableSuffix(); }

CoreSearch CoreSearch::InDirectory(const std::filesystem::path& core_dir) {
  CoreSearch search;
  search.places.push_back(core_dir / CoreFileName());
  return search;
}

CoreSearch CoreSearch::ForClient(const std::filesystem::path& exe_dir, const std::filesystem::path& data_dir) {
  CoreSearch search;
  // Position matters: Find tries the places in this order, and the messages below pick them by
  // index.
  search.places.push_back(exe_dir / "core" / CoreFileName());
  search.places.push_back(data_dir / "core" / CoreFileName());
  search.system_path = platform::CoreSearchesSystemPath();
  return search;
}

std::filesystem::path CoreSearch::Find() const {
  for (const std::filesystem::path& place : places) {
    if (IsFile(place)) return place;
  }
  if (system_path) return platform::CoreOnSearchPath(CoreFileName());
  return {};
}

// Unlike Find, this never returns an empty path, so callers have something to name. Without places
// it falls back to the bare file name.
std::filesystem::path CoreSearch::Resolve() const {
  std::filesystem::path found = Find();
  if (!found.empty()) return found;
  return places.empty() ? std::filesystem::path(CoreFileName()) : places.front();
}

Message CoreMissingMessage(const CoreSearch& search) {
  if (search.places.size() > 1) {
    return Message(search.system_path ? TextId::CoreMissingTwoPath : TextId::CoreMissingTwo,
                   PathToUtf8(search.places[0]), PathToUtf8(search.places[1]));
  }
  return Message(TextId::CoreMissingOne, PathToUtf8(search.Resolve()));
}

Message CoreMissingWarning(const CoreSearch& search) {
  // The text is built from the inside out. With two places and the system path searched, the
  // result is CoreMissingWarning(PlacesOnPath(PlacesTwo(first, second))); each step that does not
  // apply is skipped.
  Message places(PathToUtf8(search.places.empty() ? search.Resolve() : search.places[0]));
  if (search.places.size() > 1) places = Message(TextId::PlacesTwo, places, PathToUtf8(search.places[1]));
  if (search.system_path) places = Message(TextId::PlacesOnPath, places);
  return Message(TextId::CoreMissingWarning, places);
}

}  // namespace velmora
