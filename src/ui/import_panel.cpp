// Screen 0, shown while the node list is empty: one card that takes a subscription or keys from
// the clipboard, from a QR picture or typed by hand, with an optional subscription name that is
// fixed by the first paste and then shown locked.
#include "ui/core_card.h"
#include "ui/item_hooks.h"
#include "ui/root.h"
#include "base/texts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

void DrawSubscriptionName(Ui& ui) {
  App& app = ui.app;
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ui.U(6));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  if (!app.state.sub_name.empty()) {
    LockedNameField("##subname_locked", app.state.sub_name);
    ui.sub_name_input[0] = '\0';  // taken: a list cleared later starts with an empty field
  } else {
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##subname", Tr(TextId::SubNameHint, ui.English()), ui.sub_name_input,
                             sizeof ui.sub_name_input);
  }
  ImGui::PopStyleVar(2);
}

void Paste(Ui& ui) {
  // A typed name becomes the subscription's name once an import adds nodes; until then the
  // field keeps it and stays editable.
  std::string text = ui.services.desktop ? ui.services.desktop->GetClipboardText() : std::string();
  ui.app.ImportText(std::move(text), "clipboard", ui.sub_name_input);
}

}  // namespace

void DrawImportPanel(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  const bool busy = app.fetch_busy || app.import_busy;

  BeginCard(ui, "##import");
  CardHeader(ui, "[INIT]", Tr(TextId::ImportTitle, en));
  ImGui::Dummy(ImVec2(0, ui.U(2)));

  ImGui::PushStyleColor(ImGuiCol_Text, kSecondaryTextColor);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(app.import_message.Render(en).c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  DrawGetCoreOffer(ui, "import");
  ImGui::Dummy(ImVec2(0, ui.U(6)));

  if (ui.WelcomeFrame(ui.AnimTime()).texture) {
    DrawBanner(ui, ImGui::GetContentRegionAvail().x * 235 / 500, true, ui.U(10));
    ImGui::Dummy(ImVec2(0, ui.U(6)));
  }

  DrawSubscriptionName(ui);

  ImGui::Dummy(ImVec2(0, ui.U(4)));
  const std::string paste = Label(busy ? TextId::PasteLoading : TextId::PasteButton, en, "##paste");
  if (PrimaryButton(ui, paste, false, !busy)) Paste(ui);

  ImGui::Dummy(ImVec2(0, ui.U(4)));
  const float half = (ImGui::GetContentRegionAvail().x - ui.U(8)) / 2;
  if (SecondaryButton(ui, Label(TextId::QrButton, en, "##qr"), half, false, !busy && !ui.qr_job.Busy()) &&
      ui.services.desktop) {
    ui.image_picker.Open(*ui.services.desktop, en, {});
  }
  ImGui::SameLine(0, ui.U(8));
  if (SecondaryButton(ui, Label(TextId::ManualButton, en, "##manual"), half, false, !busy)) {
    ui.manual_keys_requested = true;
  }
  EndCard(ui);

  ImGui::PushFont(ui.Small());
  ImGui::PushStyleColor(ImGuiCol_Text, kMutedTextColor);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(Tr(TextId::SupportedFormats, en));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace velmora::ui

namespace velmora::ui {

namespace {

// The outcome of a finished QR job, taken on the interface thread: imported as if pasted, or its
// failure shown.
void FinishQrImport(Ui& ui) {
  QrImportJob& job = ui.qr_job;
  std::optional<std::string> text;
  Message error;
  {
    std::lock_guard<std::mutex> lock(job.outcome->mutex);
    if (!job.outcome->done) return;
    text = std::move(job.outcome->text);
    error = std::move(job.outcome->error);
  }
  job.outcome.reset();
  job.worker.join();
  App& app = ui.app;
  app.import_message = job.message_before;
  if (text) {
    app.ImportText(std::move(*text), "qr", app.screen == Screen::kImport ? std::string(ui.sub_name_input) : std::string());
  } else {
    app.import_message = Message(TextId::ErrorStatus, error);
    // Away from the import panel (the nodes panel's menu, the manual dialog) the message shows
    // nowhere else: a toast says it.
    if (app.screen != Screen::kImport) app.ShowToast(app.import_message);
  }
}

}  // namespace

void UpdateQrImport(Ui& ui) {
  App& app = ui.app;
  if (ui.qr_job.Busy()) {
    FinishQrImport(ui);
    if (ui.qr_job.Busy()) {
      // The dots count the seconds: the panel shows that the picture is being read.
      const int dots = 1 + static_cast<int>(ImGui::GetTime()) % 3;
      app.import_message = std::string(Tr(TextId::QrReading, ui.English())) + std::string(static_cast<size_t>(dots), '.');
    }
    return;
  }
  if (!ui.services.desktop) return;
  const std::optional<std::string> path = ui.image_picker.Update(*ui.services.desktop, ui.English());
  if (!path) return;  // still choosing, or cancelled: the message stays as it was
  if (!ui.services.decode_qr) return;
  QrImportJob& job = ui.qr_job;
  if (job.worker.joinable()) job.worker.join();
  job.outcome = std::make_shared<QrImportJob::Outcome>();
  job.message_before = app.import_message;
  job.worker = std::jthread([decode = ui.services.decode_qr, picked = *path, outcome = job.outcome] {
    Message error;
    std::optional<std::string> text = decode(picked, error);
    std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->text = std::move(text);
    outcome->error = std::move(error);
    outcome->done = true;
  });
}

}  // namespace velmora::ui
