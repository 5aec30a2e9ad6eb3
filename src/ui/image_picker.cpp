// The picture chooser: desktop dialog first, else an interface-drawn list of folders and files.
#include "ui/image_picker.h"

#include <imgui.h>

#include <algorithm>
#include <system_error>

#include "base/texts.h"

namespace velmora::ui {
namespace {

// Lets the user pick one picture and hands its path back as UTF-8 through a small state machine
// kept in mode_. Open tries the desktop's dialog and falls back to the drawn list; Update, called
// once per frame, either polls the desktop or draws the list, and returns to closed as it yields a
// path or a cancel. ChangeFolder is the single place that fills the entry list, so opening,
// entering a folder and switching the filter all pass through it.
constexpr const char kPopupId[] = "##image_picker";

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Goes through char8_t because a path built from plain char would be read in the platform's narrow
// encoding, which on Windows need not be UTF-8.
std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

// Only the text after the last dot counts: "Photo.JPG" gives "jpg" and passes, "a.png.zip" gives
// "zip" and fails, and "scan." gives an empty extension and fails.
bool IsPictureFileName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  // The unsigned char parameter matters: bytes of non-ASCII names can be negative as char, and
  // std::tolower is undefined for such values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "bmp" || ext == "gif";
}

// Does nothing while a choice is already under way. The start folder is stored before the desktop
// is asked, since Update may still need it if that dialog turns out to be unavailable.
void ImagePicker::Open(platform::Desktop& desktop, bool english, const std::filesystem::path& start_dir) {
  if (mode_ != Mode::kClosed) return;
  start_dir_ = start_dir;
  if (desktop.StartImagePick({Tr(TextId::PickerTitle, english), Tr(TextId::PictureFilesFilter, english),
                              Tr(TextId::AllFilesFilter, english)})) {
    mode_ = Mode::kDesktop;
    return;
  }
  OpenOwn();
}

void ImagePicker::OpenOwn() {
  mode_ = Mode::kOwn;
  popup_requested_ = true;
  // A folder visited earlier wins over the start folder, so reopening continues where the user
  // left off.
  ChangeFolder(folder_.empty() ? start_dir_ : folder_);
}

void ImagePicker::SetShowAllFiles(bool all) {
  show_all_ = all;
  ChangeFolder(folder_);
}

// Callers may pass folder_ itself, so the target is worked out in a copy before folder_ is
// assigned.
void ImagePicker::ChangeFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path target = folder.empty() ? std::filesystem::current_path(ec) : folder;
  target = std::filesystem::weakly_canonical(target, ec);
  if (ec || !std::filesystem::is_directory(target, ec)) {
    // An unreadable start folder: fall back to the root of the file system.
    target = std::filesystem::path(target).root_path();
    if (target.empty()) target = std::filesystem::current_path(ec).root_path();
  }
  folder_ = target;
  entries_.clear();
  // The selection is an index into the old list and would point at an unrelated entry after the
  // refill.
  selected_ = -1;
  // An error here or in increment ends the loop without throwing; entries read so far stay listed.
  std::filesystem::directory_iterator it(folder_, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = Utf8(it->path().filename());
    if (name.empty() || name[0] == '.') continue;  // hidden entries
    // A separate error code keeps one entry of unreadable type from ending the whole listing; such
    // an entry counts as a file and is filtered by name.
    std::error_code type_ec;
    const bool is_dir = it->is_directory(type_ec);
    if (!is_dir && !(show_all_ || IsPictureFileName(name))) continue;
    entries_.push_back(Entry{name, is_dir});
  }
  // Names compare byte by byte, so among files "Z.png" comes before "a.png".
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
}

std::optional<std::string> ImagePicker::Update(platform::Desktop& desktop, bool english) {
  if (mode_ == Mode::kDesktop) {
    const platform::PickResult result = desktop.PollImagePick();
    if (result.state == platform::PickState::kOpen || result.state == platform::PickState::kNone) return std::nullopt;
    if (result.state == platform::PickState::kUnavailable) {
      OpenOwn();  // the desktop found no dialog after all: ours, from this frame on
      return DrawOwn(english);
    }
    // Closing before returning makes the path come out once; a cancel or an empty path closes the
    // same way but returns nothing.
    mode_ = Mode::kClosed;
    if (result.state == platform::PickState::kChosen && !result.path.empty()) return result.path;
    return std::nullopt;
  }
  if (mode_ == Mode::kOwn) return DrawOwn(english);
  return std::nullopt;
}

std::optional<std::string> ImagePicker::DrawOwn(bool english) {
  // The popup is opened here, not in Open, because ImGui derives its id from the current window
  // and id stack, which must match those at BeginPopupModal.
  if (popup_requested_) {
    ImGui::OpenPopup(kPopupId);
    popup_requested_ = false;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(viewport->Size.x * 0.9f, viewport->Size.y * 0.7f), ImGuiCond_Always);
  std::optional<std::string> chosen;
  bool close = false;
  if (ImGui::BeginPopupModal(kPopupId, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::TextUnformatted(Tr(TextId::PickerTitle, english));
    ImGui::TextDisabled("%s", Utf8(folder_).c_str());
    int filter = show_all_ ? 1 : 0;
    const char* filters[] = {Tr(TextId::PictureFilesFilter, english), Tr(TextId::AllFilesFilter, english)};
    ImGui::SetNextItemWidth(-1);
    if (ImGui::Combo("##picker_filter", &filter, filters, 2)) SetShowAllFiles(filter == 1);

    const float buttons_height = ImGui::GetFrameHeightWithSpacing();
    // Entering a folder is only noted while the list is drawn: ChangeFolder clears entries_, which
    // the loop and its entry references still use.
    std::optional<std::filesystem::path> enter;
    if (ImGui::BeginChild("##picker_list", ImVec2(0, -buttons_height), true)) {
      // At the file system's root the parent is the root itself, so no ".." row appears.
      if (folder_.has_parent_path() && folder_.parent_path() != folder_) {
        if (ImGui::Selectable("..##picker_up", false, ImGuiSelectableFlags_AllowDoubleClick) &&
            ImGui::IsMouseDoubleClicked(0)) {
          enter = folder_.parent_path();
        }
      }
      for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
        const Entry& entry = entries_[static_cast<size_t>(i)];
        // ImGui hides everything from "##" on and uses it for the id: folder "photos" at index 3
        // becomes "[photos]##picker_3" and shows as "[photos]".
        const std::string label = (entry.is_dir ? "[" + entry.name + "]" : entry.name) + "##picker_" + std::to_string(i);
        if (ImGui::Selectable(label.c_str(), selected_ == i, ImGuiSelectableFlags_AllowDoubleClick)) {
          selected_ = i;
          if (ImGui::IsMouseDoubleClicked(0)) {
            if (entry.is_dir) {
              enter = folder_ / FromUtf8(entry.name);
            } else {
              chosen = Utf8(folder_ / FromUtf8(entry.name));
            }
          }
        }
      }
    }
    ImGui::EndChild();
    const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2;
    // True for a selected folder as well; Open then enters it instead of returning it.
    const bool file_selected = selected_ >= 0 && selected_ < static_cast<int>(entries_.size());
    if (ImGui::Button(Label(TextId::PickerOpen, english, "##picker_open").c_str(), ImVec2(half, 0)) && file_selected) {
      const Entry& entry = entries_[static_cast<size_t>(selected_)];
      if (entry.is_dir) {
        enter = folder_ / FromUtf8(entry.name);
      } else {
        chosen = Utf8(folder_ / FromUtf8(entry.name));
      }
    }
    ImGui::SameLine();
    if (ImGui::Button(Label(TextId::CancelButton, english, "##picker_cancel").c_str(), ImVec2(half, 0)) ||
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
      close = true;
    }
    if (enter) ChangeFolder(*enter);
    if (chosen || close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  } else {
    close = true;  // closed from outside
  }
  if (chosen || close) mode_ = Mode::kClosed;
  return chosen;
}

}  // namespace velmora::ui
