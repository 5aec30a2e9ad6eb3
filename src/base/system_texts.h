// The words for what the platform layer reports as codes: why a file operation failed, and why a
// child process did not start or was not tied to its owner.
#pragma once
#include "base/texts.h"
#include "platform/child_process.h"
#include "platform/file_error.h"

namespace velmora {

// "not a regular file", "larger than N bytes", "in use by another process", or the system's own
// text; empty when nothing failed.
Message FileErrorMessage(const platform::FileError& error);

// "Could not start xray.exe (code 2)" for the start of the executable, "CreatePipe (code 5)"
// for a step; empty when nothing failed.
Message ChildFailureMessage(const platform::ChildFailure& failure);

}  // namespace velmora
