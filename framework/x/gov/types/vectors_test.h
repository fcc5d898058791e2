// The fixed vectors of the governance oracles (tests/oracles/gov_*.py), by
// name.
#ifndef FRAMEWORK_X_GOV_TYPES_VECTORS_TEST_H_
#define FRAMEWORK_X_GOV_TYPES_VECTORS_TEST_H_

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace framework::x::gov::types::testing {

// The lines "name<TAB>value" of an oracle's output file.
inline std::map<std::string, std::string> ReadVectors(const char* path) {
  std::map<std::string, std::string> m;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) m[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return m;
}

// The value of `name` in one file's vectors.
inline const std::string& VectorIn(const std::map<std::string, std::string>& vectors, const std::string& name) {
  auto it = vectors.find(name);
  if (it == vectors.end()) throw std::runtime_error("no vector " + name);
  return it->second;
}

#ifdef GOV_VECTORS_FILE
inline const std::map<std::string, std::string>& Vectors() {
  static const auto* v = new std::map<std::string, std::string>(ReadVectors(GOV_VECTORS_FILE));
  return *v;
}

inline const std::string& Vector(const std::string& name) { return VectorIn(Vectors(), name); }
#endif

inline std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace framework::x::gov::types::testing

#endif  // FRAMEWORK_X_GOV_TYPES_VECTORS_TEST_H_
