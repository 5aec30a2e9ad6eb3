// The interface's only ways out to the desktop: clipboard text, the picture-file dialog and
// opening a link with its default handler. The window implements it per system; tests use a fake.
#pragma once
#include <cctype>
#include <cstring>
#include <string>

namespace velmora::platform {

// True for the links ShellOpen passes to the desktop: http:// and https:// links and the
// messenger's "tg:" deep links, without blanks. Files, other schemes and option-like text are
// refused, so a link from outside (an update manifest) can never start a program.
inline bool IsOpenableLink(const std::string& target) {
  const auto starts = [&](const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (target.size() <= n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(target[i])) != prefix[i]) return false;
    }
    return true;
  };
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return starts("https://") || starts("http://") || starts("tg:");
}

enum class PickState {
  kNone,       // no dialog open and no result waiting
  kOpen,       // the dialog is still open
  kChosen,     // the user chose a file: PickResult::path (reported once)
  kCancelled,  // the dialog was closed without a choice, or failed (reported once)
  kUnavailable,  // it turned out no desktop dialog can be shown: draw your own (reported once)
};

// The words of a picture dialog, in the interface's language.
struct ImagePickTexts {
  std::string title;
  std::string pictures;   // the picture files' filter
  std::string all_files;  // the filter of every file
};

struct PickResult {
  PickState state = PickState::kNone;
  std::string path;  // UTF-8
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // UTF-8 text on the clipboard; empty when there is none or it cannot be read.
  virtual std::string GetClipboardText() = 0;
  // Puts UTF-8 text on the clipboard; false when the clipboard cannot be written.
  virtual bool SetClipboardText(const std::string& text) = 0;

  // Opens the desktop's own dialog for picture files (png, jpg, jpeg, bmp, gif first, then all
  // files), titled texts.title where the dialog shows one, its two filters named by the texts. False when this desktop has no such
  // dialog; the interface then draws its own. The answer comes through PollImagePick, so the
  // window keeps drawing while a dialog is open (Windows' dialog is modal and has answered by
  // the time this returns). Where finding a dialog takes asking another process, that is done
  // off the interface thread and a poll may report kUnavailable afterwards.
  virtual bool StartImagePick(const ImagePickTexts& texts) = 0;
  virtual PickResult PollImagePick() = 0;

  // Opens a link with the desktop's handler; false when nothing handled it or the link is not
  // one IsOpenableLink accepts. May take seconds (a handler that is slow to answer): the
  // interface calls it from a worker thread, so it is safe to call from any thread.
  virtual bool ShellOpen(const std::string& target) = 0;
};

}  // namespace velmora::platform
