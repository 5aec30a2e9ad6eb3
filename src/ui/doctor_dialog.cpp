// The "Diagnose" dialog: the doctor's steps on one node as they end (each with its outcome, its
// time and what it saw), then the verdict and what to do; "copy report" puts all of it on the
// clipboard without the key's secrets. Closing it stops the run at once.
#include <string>

#include "base/texts.h"
#include "ui/dialog_frame.h"
#include "ui/root.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace velmora::ui {
namespace {

constexpr ImU32 kOkColour = IM_COL32(0x4A, 0xDE, 0x80, 0xFF);
constexpr ImU32 kFailedColour = IM_COL32(0xF8, 0x71, 0x71, 0xFF);

TextId StageTitle(const std::string& stage) {
  if (stage == "key") return TextId::StageKeyName;
  if (stage == "clock") return TextId::StageClockName;
  if (stage == "system") return TextId::StageSystemName;
  if (stage == "dns") return TextId::StageDnsName;
  if (stage == "resolve") return TextId::StageResolveName;
  if (stage == "tcp") return TextId::StageTcpName;
  if (stage == "tls") return TextId::StageTlsName;
  if (stage == "core") return TextId::StageCoreName;
  return TextId::StageTunnelName;
}

void DrawStage(Ui& ui, const DoctorStage& stage, bool en) {
  const char* mark = "–";
  ImU32 colour = kMutedTextColor;
  if (stage.outcome == StageOutcome::kOk) {
    mark = "✓";
    colour = kOkColour;
  } else if (stage.outcome == StageOutcome::kFailed) {
    mark = "✗";
    colour = kFailedColour;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(mark);
  ImGui::PopStyleColor();
  ImGui::SameLine(0, ui.U(6));
  ImGui::PushFont(ui.Bold());
  ImGui::TextUnformatted(Tr(StageTitle(stage.name), en));
  ImGui::PopFont();
  if (stage.outcome != StageOutcome::kSkipped) {
    ImGui::SameLine(0, ui.U(6));
    ImGui::PushStyleColor(ImGuiCol_Text, kMutedTextColor);
    ImGui::TextUnformatted(Message(TextId::DoctorMs, stage.ms).Render(en).c_str());
    ImGui::PopStyleColor();
  }
  ImGui::Indent(ui.U(16));
  DialogText(ui, stage.fact.Render(en).c_str(), kSecondaryTextColor);
  ImGui::Unindent(ui.U(16));
}

}  // namespace

void DrawDiagnoseDialog(Ui& ui) {
  App& app = ui.app;
  const bool en = ui.English();
  if (!BeginDialog(ui, ui.diagnose_requested, "##diagnose", ui.U(400))) return;
  bool close = EscapeClosesDialog() || !app.diagnosis.open;
  if (!close) {
    const Diagnosis& d = app.diagnosis;
    DialogTitle(ui, Message(TextId::DiagnoseTitle, d.name).Render(en), kPrimaryTextColor, false);
    ImGui::Dummy(ImVec2(0, ui.U(4)));
    // The steps scroll in a box of their own, so the dialog keeps its size and its buttons stay
    // where they are while lines arrive.
    ImGui::BeginChild("##diag_steps", ImVec2(0, ui.U(330)), false);
    for (const DoctorStage& stage : d.stages) DrawStage(ui, stage, en);
    if (d.running) {
      ImGui::PushStyleColor(ImGuiCol_Text, ui.Accent(1));
      ImGui::TextUnformatted(Tr(TextId::DiagnoseRunning, en));
      ImGui::PopStyleColor();
    }
    if (d.report) {
      ImGui::Dummy(ImVec2(0, ui.U(6)));
      ImGui::PushFont(ui.Bold());
      ImGui::PushStyleColor(ImGuiCol_Text, d.report->verdict == DoctorVerdict::kWorks ? kOkColour : kFailedColour);
      ImGui::TextWrapped("%s", VerdictMessage(*d.report).Render(en).c_str());
      ImGui::PopStyleColor();
      ImGui::PopFont();
      const Message advice = AdviceMessage(*d.report);
      if (!advice.empty()) DialogText(ui, Message(TextId::DiagnoseWhatToDo, advice).Render(en).c_str(), kPrimaryTextColor);
    }
    const size_t lines = d.stages.size() + (d.report ? 1 : 0);
    if (lines != ui.diagnose_lines) {
      ui.diagnose_lines = lines;
      ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, ui.U(8)));
    const int clicked = ButtonPair(ui, Label(TextId::CopyReport, en, "##diag_copy"), d.report.has_value(),
                                   Label(TextId::CloseUpper, en, "##diag_close"));
    if (clicked == 1 && ui.services.desktop && ui.services.desktop->SetClipboardText(app.DiagnosisReportText())) {
      app.ShowToast(Message(TextId::ReportCopied));
    }
    if (clicked == 2) close = true;
  }
  if (close) {
    app.StopDiagnosis();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace velmora::ui
