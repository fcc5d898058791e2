// Test support: the lines "<case>: <value>" of an oracle's committed output.
#ifndef FRAMEWORK_TYPES_SIMULATION_GOLDEN_TEST_H_
#define FRAMEWORK_TYPES_SIMULATION_GOLDEN_TEST_H_

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace framework::types::simulation::testing {

inline std::map<std::string, std::string> ReadGolden(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    auto pos = line.find(": ");
    if (pos == std::string::npos) continue;
    out[line.substr(0, pos)] = line.substr(pos + 2);
  }
  return out;
}

// Values joined by single spaces, as the oracles print them.
template <typename T>
std::string Join(const std::vector<T>& values) {
  std::ostringstream os;
  for (size_t i = 0; i < values.size(); ++i) os << (i ? " " : "") << values[i];
  return os.str();
}

}  // namespace framework::types::simulation::testing

#endif  // FRAMEWORK_TYPES_SIMULATION_GOLDEN_TEST_H_
