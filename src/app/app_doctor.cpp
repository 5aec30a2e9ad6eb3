// The doctor in the window: the "Diagnose" dialog's run on one node, and the quick checks that
// give each node a latency run found silent a few words on why.
#include <utility>

#include "app/app.h"
#include "keys/key_secrets.h"
#include "keys/share_link.h"

namespace velmora {

void App::HoldQuickCheck(const std::string& url) {
  if (held_checks_.insert(url).second) held_check_order_.push_back(url);
}

void App::StartHeldQuickChecks() {
  // A key measured again since it failed has left the set (SetNodePing); a key found silent again
  // by a later run is checked once.
  for (const std::string& url : held_check_order_) {
    if (held_checks_.erase(url) > 0) QueueQuickCheck(url);
  }
  held_check_order_.clear();
  held_checks_.clear();
}

void App::DropQuickChecks() {
  if (quick_checks_) quick_checks_->Cancel();
  verdict_waits_.clear();
  node_verdicts.clear();
  held_checks_.clear();
  held_check_order_.clear();
  core_refusals_.clear();
}

void App::QueueQuickCheck(const std::string& url) {
  if (!quick_checks_) quick_checks_ = std::make_unique<QuickChecks>(doctor_options_);
  const uint64_t ticket = ++quick_check_ticket_;
  verdict_waits_[url] = ticket;
  // The check reports on its own thread: it only posts what it found.
  quick_checks_->Check(url, state.settings,
                       [app = this, queue = std::weak_ptr<UiQueue>(ui_queue), ticket](const std::string& key,
                                                                                     const DoctorReport& report) {
                         if (auto q = queue.lock()) {
                           q->Post([app, key, ticket, verdict = ShortVerdictMessage(report)]() mutable {
                             app->ApplyQuickCheck(key, ticket, std::move(verdict));
                           });
                         }
                       });
}

void App::ApplyQuickCheck(const std::string& url, uint64_t ticket, Message verdict) {
  const auto wait = verdict_waits_.find(url);
  if (wait == verdict_waits_.end() || wait->second != ticket) return;  // measured again since
  verdict_waits_.erase(wait);
  if (!verdict.empty()) node_verdicts[url] = std::move(verdict);
}

void App::StartDiagnosis(const std::string& url) {
  StopDiagnosis();
  diagnosis.open = true;
  diagnosis.running = true;
  diagnosis.url = url;
  for (const Node& node : state.nodes) {
    if (node.url == url) {
      diagnosis.name = NodeLabel(node);
      break;
    }
  }
  const uint64_t run = ++diagnosis_run_;
  diagnosis_stop_ = std::stop_source();
  DoctorOptions options = doctor_options_;
  options.device_checks = true;
  // What only the interface thread may read is taken now; the system is asked on the run's thread.
  const bool connected = tunnel_state == TunnelState::Connected;
  const bool tun = connected && state.settings.mode == "tun";
  const bool our_proxy = connected && !tun && proxy_unset_address.empty();
  options.system_facts = [sources = conflicts_, our_proxy, tun, store = proxy_store_] {
    SystemFacts facts = GatherSystemFacts(sources, our_proxy, store);
    facts.tun_mode = tun;
    return facts;
  };
  if (connected && conn->ActivePort() > 0) options.tunnel_proxy = "127.0.0.1:" + std::to_string(conn->ActivePort());
  std::weak_ptr<UiQueue> queue = ui_queue;
  options.on_stage = [app = this, queue, run](const DoctorStage& stage) {
    if (auto q = queue.lock()) {
      q->Post([app, run, stage] {
        if (run == app->diagnosis_run_) app->diagnosis.stages.push_back(stage);
      });
    }
  };
  workers_.Start([app = this, queue, run, url, settings = state.settings, context = ProbeContext(), options,
                  run_stop = diagnosis_stop_](std::stop_token app_stop) mutable {
    // Either the App stopping or the dialog closing ends the run.
    std::stop_callback forward(app_stop, [&run_stop] { run_stop.request_stop(); });
    DoctorReport report = DiagnoseNode(url, settings, context, run_stop.get_token(), options);
    if (auto q = queue.lock()) {
      q->Post([app, run, report = std::move(report)]() mutable {
        if (run != app->diagnosis_run_) return;
        app->diagnosis.running = false;
        app->diagnosis.report = std::move(report);
      });
    }
  });
}

void App::StopDiagnosis() {
  diagnosis_stop_.request_stop();
  ++diagnosis_run_;
  diagnosis = Diagnosis{};
}

std::string App::DiagnosisReportText() const {
  const bool en = IsEnglish();
  std::string text = Message(TextId::DiagnoseTitle, diagnosis.name).Render(en) + "\n";
  for (const DoctorStage& stage : diagnosis.stages) {
    text += stage.name + "\t" + StageOutcomeName(stage.outcome) + "\t" + std::to_string(stage.ms) + " ms\t" +
            stage.fact.Render(en) + "\n";
  }
  if (diagnosis.report) {
    text += "\n" + VerdictMessage(*diagnosis.report).Render(en) + "\n";
    const Message advice = AdviceMessage(*diagnosis.report);
    if (!advice.empty()) text += Message(TextId::DiagnoseWhatToDo, advice).Render(en) + "\n";
  }
  // The steps never quote a secret; the key's own words are masked all the same, as a line of
  // the core might carry one.
  Message error;
  if (const std::optional<ParsedNode> node = ParseKey(diagnosis.url, error)) return WithoutSecrets(text, *node);
  return text;
}

}  // namespace velmora
