// The platform layer's codes in the catalogue's words.
#include "base/system_texts.h"

namespace velmora {

Message FileErrorMessage(const platform::FileError& error) {
  using Kind = platform::FileError::Kind;
  switch (error.kind) {
    case Kind::kNone: return {};
    case Kind::kSystem: return Message(error.system_text);
    case Kind::kNotRegularFile: return Message(TextId::FileNotRegular);
    case Kind::kTooLarge: return Message(TextId::FileTooLarge, error.max_bytes);
    case Kind::kHeldByOther: return Message(TextId::FileHeldByOther);
  }
  return {};
}

Message ChildFailureMessage(const platform::ChildFailure& failure) {
  if (!failure.failed) return {};
  // The child is always the core; the name is the one its users know on either system.
  if (failure.step.empty()) return Message(TextId::ExecutableStartFailed, "xray.exe", failure.code);
  return Message(TextId::WithCode, failure.step, failure.code);
}

}  // namespace velmora
