// Why a file operation failed, as a kind and its value: the platform layer makes no sentences,
// the layer that tells the user words it (base/system_texts.h).
#pragma once
#include <cstdint>
#include <string>

namespace velmora::platform {

struct FileError {
  enum class Kind {
    kNone,
    kSystem,          // system_text: the system's own words for its error code
    kNotRegularFile,  // a directory, FIFO, socket or device stands where the file should be
    kTooLarge,        // larger than max_bytes
    kHeldByOther,     // another process holds the lock
  };
  Kind kind = Kind::kNone;
  std::string system_text;
  uint64_t max_bytes = 0;

  static FileError System(std::string text) { return {Kind::kSystem, std::move(text), 0}; }
  static FileError NotRegularFile() { return {Kind::kNotRegularFile, {}, 0}; }
  static FileError TooLarge(uint64_t max) { return {Kind::kTooLarge, {}, max}; }
  static FileError HeldByOther() { return {Kind::kHeldByOther, {}, 0}; }
};

}  // namespace velmora::platform
