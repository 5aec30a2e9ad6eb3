// Durable file replacement: the target always holds either its old or its new content, even
// when the process is killed or the machine loses power in the middle of a save.
#pragma once
#include <filesystem>
#include <string_view>

namespace velmora::platform {

// Writes bytes to target + ".tmp" (no sharing, flushed to the disk) and moves it over target.
// The file is private to the user (mode 0600 on POSIX): our data files hold credentials.
// Creates the parent directory chain when missing. On failure the previous target is untouched
// and the temporary file is removed.
bool WriteFileDurably(const std::filesystem::path& target, std::string_view bytes);

// Renames from to to, replacing an existing to, durably where the system allows.
bool MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmora::platform
