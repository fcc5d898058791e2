// Test support: the independent key vectors of testdata/authz_keys.txt
// (written by authz_keys.py).
#ifndef FRAMEWORK_X_AUTHZ_TESTUTIL_TEST_H_
#define FRAMEWORK_X_AUTHZ_TESTUTIL_TEST_H_

#include <fstream>
#include <map>
#include <string>

#include "framework/core/bytes.h"

namespace framework::x::authz::testutil {

// Reads pairs of a name and a hex string separated by white space. A repeated name keeps its last
// value, and a file that cannot be opened gives an empty map.
inline std::map<std::string, core::Bytes> KeyVectors() {
  std::ifstream in(AUTHZ_TESTDATA_DIR "/authz_keys.txt");
  std::map<std::string, core::Bytes> out;
  std::string name, hex;
  while (in >> name >> hex) {
    core::Bytes b;
    // Two digits make one byte, so "0a1f" gives 0x0a and 0x1f.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out[name] = b;
  }
  return out;
}

}  // namespace framework::x::authz::testutil

#endif  // FRAMEWORK_X_AUTHZ_TESTUTIL_TEST_H_
