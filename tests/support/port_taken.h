// How a failing test says that a port it needed was held by another program on this machine
// (other test runs, other engineers' cores). The CI scripts rerun a failed test once only when
// its output holds kPortTakenMarker; every other failure stands as it is.
#pragma once
#include <string>

namespace velmora::test {

inline constexpr char kPortTakenMarker[] = "port taken by another program";

// For a failure message: when `output` (a core's output or the event log) shows a listener
// that could not bind its address, "\n" + kPortTakenMarker + ": " + that line; else "".
std::string PortTakenNote(const std::string& output);

}  // namespace velmora::test
