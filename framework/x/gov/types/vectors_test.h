// The fixed vectors of tests/oracles/gov_vectors.py, by name.
#ifndef FRAMEWORK_X_GOV_TYPES_VECTORS_TEST_H_
#define FRAMEWORK_X_GOV_TYPES_VECTORS_TEST_H_

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace framework::x::gov::types::testing {

inline const std::map<std::string, std::string>& Vectors() {
  static const auto* v = [] {
    auto* m = new std::map<std::string, std::string>();
    std::ifstream in(GOV_VECTORS_FILE);
    std::string line;
    while (std::getline(in, line)) {
      const auto tab = line.find('\t');
      if (tab != std::string::npos) (*m)[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return m;
  }();
  return *v;
}

inline const std::string& Vector(const std::string& name) {
  auto it = Vectors().find(name);
  if (it == Vectors().end()) throw std::runtime_error("no vector " + name);
  return it->second;
}

inline std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace framework::x::gov::types::testing

#endif  // FRAMEWORK_X_GOV_TYPES_VECTORS_TEST_H_
