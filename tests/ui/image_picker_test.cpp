// Choosing a picture: the desktop's dialog when there is one (its answer arrives while frames
// go on), else the drawn picker listing folders and pictures, clicked through by widget id.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_paths.h"
#include "ui/image_picker.h"
#include "ui/ui_driver.h"

namespace velmora::ui {
namespace {

class FakeDesktop : public platform::Desktop {
 public:
  std::string GetClipboardText() override { return {}; }
  bool SetClipboardText(const std::string&) override { return false; }
  bool StartImagePick(const platform::ImagePickTexts& texts) override {
    ++starts;
    last_title = texts.title;
    return has_dialog;
  }
  platform::PickResult PollImagePick() override {
    if (polls_until_answer > 0) {
      --polls_until_answer;
      return {platform::PickState::kOpen, {}};
    }
    platform::PickResult r = answer;
    answer = {};
    return r;
  }
  bool ShellOpen(const std::string&) override { return false; }

  bool has_dialog = false;
  int starts = 0;
  std::string last_title;
  int polls_until_answer = 0;
  platform::PickResult answer;
};

std::string Utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

TEST(ImagePicker, DesktopDialogAnswerArrivesOnceWhileFramesGoOn) {
  FakeDesktop desktop;
  desktop.has_dialog = true;
  desktop.polls_until_answer = 3;
  desktop.answer = {platform::PickState::kChosen, "/home/u/Картинки/qr.png"};
  ImagePicker picker;
  std::optional<std::string> got;
  int answers = 0;
  test::UiDriver ui([&] {
    if (auto path = picker.Update(desktop, true)) {
      got = path;
      ++answers;
    }
  });
  picker.Open(desktop, true, {});
  EXPECT_TRUE(picker.IsOpen());
  EXPECT_EQ(desktop.last_title, "Choose a picture");
  ui.Frames(2);
  EXPECT_FALSE(got);
  ui.Frames(4);
  EXPECT_EQ(got, "/home/u/Картинки/qr.png");
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(picker.IsOpen());
  EXPECT_FALSE(ui.Has("##picker_cancel"));  // the drawn picker never showed

  desktop.answer = {platform::PickState::kCancelled, {}};
  picker.Open(desktop, false, {});
  EXPECT_EQ(desktop.last_title, Message(TextId::PickerTitle).Ru());
  ui.Frames(2);
  EXPECT_EQ(answers, 1);  // a cancel gives nothing
  EXPECT_FALSE(picker.IsOpen());
}

TEST(ImagePicker, WithoutADialogTheDrawnPickerListsFoldersAndPictures) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  test::WriteFileBytes(dir / "b.JPG", "x");
  test::WriteFileBytes(dir / "a.png", "x");
  test::WriteFileBytes(dir / "notes.txt", "x");
  test::WriteFileBytes(dir / ".hidden.png", "x");
  test::WriteFileBytes(dir / "sub" / "inner.gif", "x");

  FakeDesktop desktop;
  ImagePicker picker;
  std::optional<std::string> got;
  test::UiDriver ui([&] {
    if (auto path = picker.Update(desktop, false)) got = path;
  });
  picker.Open(desktop, false, dir.path());
  ui.Frames(2);
  ASSERT_EQ(picker.Entries().size(), 3u);
  EXPECT_TRUE(picker.Entries()[0].is_dir);
  EXPECT_EQ(picker.Entries()[0].name, "sub");
  EXPECT_EQ(picker.Entries()[1].name, "a.png");
  EXPECT_EQ(picker.Entries()[2].name, "b.JPG");
  EXPECT_EQ(ui.Text("##picker_cancel"), Message(TextId::CancelButton).Ru());
  EXPECT_EQ(ui.Text("##picker_open"), Message(TextId::PickerOpen).Ru());

  // Select a.png, then OPEN.
  ui.Click("##picker_1");
  ui.Click("##picker_open");
  ASSERT_TRUE(got);
  EXPECT_EQ(std::filesystem::path(std::u8string(got->begin(), got->end())).filename(), "a.png");
  EXPECT_EQ(std::filesystem::weakly_canonical(std::filesystem::path(std::u8string(got->begin(), got->end()))),
            std::filesystem::weakly_canonical(dir / "a.png"));
  EXPECT_FALSE(picker.IsOpen());
  ui.Frames(1);
  EXPECT_FALSE(ui.Has("##picker_open"));

  // Into the folder (select + OPEN on a folder enters it), then cancel: nothing is chosen.
  got.reset();
  picker.Open(desktop, false, dir.path());
  ui.Frames(1);
  ui.Click("##picker_0");
  ui.Click("##picker_open");
  EXPECT_EQ(Utf8(picker.Folder().filename()), "sub");
  ASSERT_EQ(picker.Entries().size(), 1u);
  EXPECT_EQ(picker.Entries()[0].name, "inner.gif");
  ui.Click("##picker_cancel");
  EXPECT_FALSE(got);
  EXPECT_FALSE(picker.IsOpen());

  // "All files" lists the rest too.
  picker.SetShowAllFiles(true);
  EXPECT_EQ(picker.Entries().size(), 1u);  // still in sub: only inner.gif there
  EXPECT_EQ(desktop.starts, 2);
}

// A desktop that only finds out later that it has no dialog (the portal and the helpers were
// looked for off the interface thread): the drawn picker takes over, in the folder asked for.
TEST(ImagePicker, DrawnPickerTakesOverWhenTheDesktopFindsNoDialog) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "qr.png", "x");
  FakeDesktop desktop;
  desktop.has_dialog = true;
  desktop.polls_until_answer = 2;
  desktop.answer = {platform::PickState::kUnavailable, {}};
  ImagePicker picker;
  std::optional<std::string> got;
  test::UiDriver ui([&] {
    if (auto path = picker.Update(desktop, true)) got = path;
  });
  picker.Open(desktop, true, dir.path());
  ui.Frames(1);
  EXPECT_FALSE(ui.Has("##picker_open"));  // the desktop is still looking
  ui.Frames(2);
  ASSERT_TRUE(ui.Has("##picker_open"));
  EXPECT_TRUE(picker.IsOpen());
  EXPECT_FALSE(got);
  ASSERT_EQ(picker.Entries().size(), 1u);
  EXPECT_EQ(picker.Entries()[0].name, "qr.png");
  ui.Frames(1);
  ui.Click("##picker_0");
  ui.Click("##picker_open");
  ASSERT_TRUE(got);
  EXPECT_EQ(std::filesystem::path(std::u8string(got->begin(), got->end())).filename(), "qr.png");
  EXPECT_EQ(desktop.starts, 1);  // the desktop was not asked again
}

TEST(IsPictureFileName, TheFiveTypesInAnyCase) {
  for (const char* yes : {"a.png", "b.JPG", "c.jpeg", "d.Bmp", "e.gif", "x.y.PNG"}) EXPECT_TRUE(IsPictureFileName(yes)) << yes;
  for (const char* no : {"a.txt", "png", "a.png.txt", "a.", "a.webp"}) EXPECT_FALSE(IsPictureFileName(no)) << no;
}

}  // namespace
}  // namespace velmora::ui
