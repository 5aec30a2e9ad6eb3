// The item hooks and the headless driver built on them: labels and rectangles reach the sink,
// widgets are found by their "##id" whatever their visible text, clicks land, a missing widget
// fails the test with its name.
#include <gtest/gtest.h>

#include "ui/item_hooks.h"
#include "ui/ui_driver.h"

namespace velmora::test {
namespace {

TEST(ItemHooks, DriverFindsWidgetsByIdSuffixAndClicksThem) {
  int clicks = 0;
  bool english = true;
  UiDriver ui([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(460, 800));
    ImGui::Begin("##root", nullptr, ImGuiWindowFlags_NoDecoration);
    if (ImGui::Button(english ? "CONNECT##conn" : "ПОДКЛЮЧИТЬСЯ##conn")) ++clicks;
    ImGui::Button("OTHER##other");
    ImGui::End();
  });
  ui.Frame();
  ASSERT_TRUE(ui.Has("##conn"));
  EXPECT_EQ(ui.Text("##conn"), "CONNECT");
  const ImRect rect = ui.Get("##conn").rect;
  EXPECT_GT(rect.GetWidth(), 0);
  EXPECT_GT(rect.GetHeight(), 0);
  EXPECT_FALSE(ui.Has("##con"));  // a suffix of the id is not the id

  ui.Click("##conn");
  EXPECT_EQ(clicks, 1);

  // The visible text is part of ImGui's id; the "##id" suffix is what stays.
  english = false;
  ui.Frame();
  EXPECT_EQ(ui.Text("##conn"), "ПОДКЛЮЧИТЬСЯ");
  ui.Click("##conn");
  EXPECT_EQ(clicks, 2);
  ui.Click("##other");
  EXPECT_EQ(clicks, 2);
}

TEST(ItemHooks, MissingWidgetNamesWhatWasDrawn) {
  UiDriver ui([] {
    ImGui::Begin("##root");
    ImGui::Button("A##a");
    ImGui::End();
  });
  ui.Frame();
  try {
    ui.Click("##nope");
    FAIL() << "a click on a missing widget went through";
  } catch (const MissingWidget& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("##nope"), std::string::npos) << message;
    EXPECT_NE(message.find("A##a"), std::string::npos) << message;
  }
}

// Our own widgets draw on an invisible button, which ImGui reports without a label.
TEST(ItemHooks, ReportedLabelMakesInvisibleButtonsFindable) {
  int clicks = 0;
  UiDriver ui([&] {
    ImGui::Begin("##root");
    if (ImGui::InvisibleButton("##custom", ImVec2(100, 30))) ++clicks;
    ui::ReportLastItemLabel("SHOWN##custom");
    ImGui::InvisibleButton("##silent", ImVec2(100, 30));
    ImGui::End();
  });
  ui.Frame();
  EXPECT_EQ(ui.Text("##custom"), "SHOWN");
  EXPECT_FALSE(ui.Has("##silent"));
  ui.Click("##custom");
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace velmora::test
