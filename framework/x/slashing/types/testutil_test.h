// Shared pieces of the slashing tests: the committed oracle vectors and
// the text a call panics with.
#ifndef FRAMEWORK_X_SLASHING_TYPES_TESTUTIL_TEST_H_
#define FRAMEWORK_X_SLASHING_TYPES_TESTUTIL_TEST_H_

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/core/hex.h"
#include "framework/errors/panic.h"

namespace framework::x::slashing::types::testutil {

// The lines of the vector file whose first word is `kind`, split into words.
inline std::vector<std::vector<std::string>> Vectors(const std::string& kind) {
  std::ifstream in(SLASHING_VECTORS_FILE);
  std::vector<std::vector<std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (!w.empty() && w[0] == kind) out.push_back(std::move(w));
  }
  return out;
}

// The text a call panics with, or "no panic".
template <class F>
std::string PanicText(F f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "no panic";
}

// "-" is the empty byte string.
inline core::Bytes Hex(const std::string& s) { return s == "-" ? core::Bytes() : core::DecodeHex(s).value(); }

}  // namespace framework::x::slashing::types::testutil

#endif  // FRAMEWORK_X_SLASHING_TYPES_TESTUTIL_TEST_H_
