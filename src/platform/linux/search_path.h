// Finding a program in the directories of PATH, the way the client trusts it: only absolute
// entries count (an empty or relative entry would make the current directory decide what runs).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::platform {

// The first absolute directory of $PATH holding an executable regular file `name`, then the
// extra directories in order; empty when none does.
std::filesystem::path FindExecutableOnPath(const std::string& name, const std::vector<std::filesystem::path>& extra = {});

}  // namespace velmora::platform
