// The core card and the "Get the core" offer: everything shown comes from App's core_card
// (gathered on a worker) and the running job's progress.
#include "ui/core_card.h"

#include <cstdio>

#include "base/path_text.h"
#include "base/texts.h"
#include "ui/settings_widgets.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

// Draws the core's facts, its job buttons and the progress of a running job from state held in
// App, and turns clicks into App calls. DrawCoreCard requests the facts when they are neither
// loaded nor loading, and DrawFacts shows a loading text until they arrive. A running job replaces
// the job buttons with the bar that DrawGetCoreOffer also uses. Sizes and speeds are in units of
// 1024 * 1024 bytes, so 1,572,864 reads "1.5".
std::string Megabytes(double bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", bytes / (1024.0 * 1024.0));
  return buffer;
}

// The running job's bar: bytes of the download and its speed, or the step in progress.
void DrawProgress(Ui& ui, const char* id) {
  App& app = ui.app;
  const bool en = ui.English();
  const FetchProgress& p = app.core_progress;
  const Message step(FetchStepText(p.step));
  float fraction = 0;
  Message text = Message(TextId::CoreFetchWorking, step);
  // Byte counts are used only in these two steps and once progress is known. Otherwise the bar
  // stays empty and names the step.
  if (app.core_progress_known && (p.step == FetchStep::Download || p.step == FetchStep::Manifest)) {
    if (p.total > 0) {
      // Divided as doubles, since whole numbers would give 0 until the end: 50 of 200 bytes gives
      // 0.25. The test above keeps a zero total out of the division.
      fraction = static_cast<float>(static_cast<double>(p.received) / static_cast<double>(p.total));
      text = Message(TextId::CoreFetchProgress, Message(p.file), Megabytes(static_cast<double>(p.received)),
                     Megabytes(static_cast<double>(p.total)), Megabytes(p.bytes_per_second));
    } else if (p.received > 0) {
      text = Message(TextId::CoreFetchProgressNoTotal, Message(p.file), Megabytes(static_cast<double>(p.received)),
                     Megabytes(p.bytes_per_second));
    }
  }
  // Measured before the bar is drawn, because the bar takes what the button and the gap leave, and
  // the label's width changes with the language.
  const float cancel_width = ImGui::CalcTextSize(Tr(TextId::CoreFetchCancel, en)).x + ui.U(24);
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ui.Accent(1));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.12f, 0.12f, 0.14f, 1.0f));
  ImGui::ProgressBar(fraction, ImVec2(ImGui::GetContentRegionAvail().x - cancel_width - ui.U(8), ui.U(22)),
                     text.Render(en).c_str());
  ImGui::PopStyleColor(2);
  ImGui::SameLine(0, ui.U(8));
  // The id suffix keeps the cancel buttons apart when more than one bar is drawn in the same
  // window.
  if (SecondaryButton(ui, Label(TextId::CoreFetchCancel, en, std::string("##cancel_core") + id), cancel_width, false,
                      true)) {
    app.CancelCoreJob();
  }
}

// Draws text unformatted, so a percent sign in a path or message is shown as it is. Wrap position
// 0 means the right edge of the content area. The font is the caller's.
void MutedWrapped(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, kSecondaryTextColor);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Stops after the path row when no core was found, as the remaining rows describe a core.
void DrawFacts(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  const App::CoreCard& card = app.core_card;
  if (!card.loaded) {
    MutedWrapped(Tr(TextId::CoreCardLoading, en));
    return;
  }
  RowLabel(Tr(TextId::CorePathLabel, en));
  ImGui::SameLine(ui.U(110));
  MutedWrapped(card.path.empty() ? std::string(Tr(TextId::CoreNotFound, en)) : PathToUtf8(card.path));
  if (card.path.empty()) return;
  RowLabel(Tr(TextId::CoreVersionLabel, en));
  ImGui::SameLine(ui.U(110));
  MutedWrapped(card.version.empty() ? std::string(Tr(TextId::CoreVersionUnknown, en)) : card.version);
  RowLabel(Tr(TextId::CoreCapsLabel, en));
  ImGui::SameLine(ui.U(110));
  std::string caps = Tr(card.tun_rights ? TextId::CoreTunRightsYes : TextId::CoreTunRightsNo, en);
  caps += card.allow_insecure ? ", allowInsecure" : "";
  for (const CoreFeature& feature : card.features) {
    // A feature is listed only when its availability is known and true; an unknown one is left out
    // just like a missing one.
    if (feature.available && *feature.available) caps += ", " + feature.name;
  }
  MutedWrapped(caps);
  RowLabel(Tr(TextId::CoreDataFilesLabel, en));
  ImGui::SameLine(ui.U(110));
  std::string files;
  for (const CoreDataFile& file : card.data_files) {
    // One text with line breaks, not one item per file, keeps the later lines in the value column.
    if (!files.empty()) files += "\n";
    // At most ten characters of the modified text are shown, and "?" when it is empty.
    files += file.present ? Message(TextId::DataFileLine, file.name, Megabytes(static_cast<double>(file.size)),
                                    file.modified.empty() ? std::string("?") : file.modified.substr(0, 10))
                                .Render(en)
                          : Message(TextId::DataFileAbsent, file.name).Render(en);
  }
  MutedWrapped(files);
}

}  // namespace

void DrawCoreCard(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  // The loading flag matters here: without it each frame drawn before the facts arrive would
  // request them again.
  if (!app.core_card.loaded && !app.core_card_loading) app.RefreshCoreCard();
  BeginSettingsCard(ui, "##core", "[CORE]", Tr(TextId::CoreCardTitle, en));
  DrawFacts(ui);
  // The warning needs both the lost flag and rights still missing, so it goes away once they are
  // back, even with the flag set.
  if (app.core_tun_lost && !app.HasTunRights()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.98f, 0.75f, 0.14f, 1.0f));
    ImGui::TextWrapped("%s", Tr(TextId::CoreTunLost, en));
    ImGui::PopStyleColor();
    if (SecondaryButton(ui, Label(TextId::GrantTunRights, en, "##core_grant"), 0, false, !app.tun_grant_busy)) {
      app.ObtainTunRights();
    }
  }
  SettingsDivider(ui);
  // While a job runs its bar takes the buttons' place, so this card can't start a second one.
  if (app.core_job != App::CoreJob::None) {
    DrawProgress(ui, "card");
  } else {
    const bool have = !app.core_card.path.empty();
    // Three buttons and two gaps of 8 units fill the row: 316 units leave 100 for each button.
    const float w = (ImGui::GetContentRegionAvail().x - ui.U(16)) / 3;
    // Disabled until the facts are loaded, since an empty path doesn't yet mean that there is no
    // core.
    if (SecondaryButton(ui, Label(have ? TextId::UpdateCoreButton : TextId::GetCoreButton, en, "##core_get"), w, false,
                        app.core_card.loaded)) {
      app.StartCoreJob(have ? App::CoreJob::Update : App::CoreJob::Get);
    }
    ImGui::SameLine(0, ui.U(8));
    if (SecondaryButton(ui, Label(TextId::RollBackCoreButton, en, "##core_back"), w, false, app.core_card.has_previous)) {
      app.StartCoreJob(App::CoreJob::RollBack);
    }
    ImGui::SameLine(0, ui.U(8));
    if (SecondaryButton(ui, Label(TextId::UpdateDataFilesButton, en, "##core_data"), w, false,
                        app.core_card.installed_here)) {
      app.StartCoreJob(App::CoreJob::DataFiles);
    }
  }
  // Outside the branch above, so a message shows with the bar as well as with the buttons.
  if (!app.core_job_message.empty()) {
    ImGui::PushFont(ui.Small());
    MutedWrapped(app.core_job_message.Render(en));
    ImGui::PopFont();
  }
  EndCard(ui);
}

void DrawGetCoreOffer(Ui& ui, const char* id) {
  App& app = ui.app;
  // Tested before the job, so a job started from the card shows no bar here unless a core was
  // missed.
  if (!app.core_missing_offer) return;
  if (app.core_job != App::CoreJob::None) {
    DrawProgress(ui, id);
    return;
  }
  if (SecondaryButton(ui, Label(TextId::GetCoreButton, ui.English(), std::string("##get_core_") + id), 0, false, true)) {
    app.StartCoreJob(App::CoreJob::Get);
  }
}

}  // namespace velmora::ui
