// What the "Diagnose" dialog shows: the doctor's run on one node, its steps as they end and its
// report once it has ended.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "net/node_doctor.h"

namespace velmora {

struct Diagnosis {
  bool open = false;     // the dialog shows it
  bool running = false;  // steps are still to come
  std::string url;       // the node's key
  std::string name;      // the node's name as the list shows it
  std::vector<DoctorStage> stages;
  std::optional<DoctorReport> report;  // once the run has ended
};

}  // namespace velmora
