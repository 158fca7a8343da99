#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace cti::observables {

// The incident report that the observable, behaviour and storage tests share.
inline std::string incident_report() {
  std::ifstream in(std::string(CTI_TEST_DATA_DIR) + "/observables/tests/data/incident_report.txt", std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

} // namespace cti::observables
