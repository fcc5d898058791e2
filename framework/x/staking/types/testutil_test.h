// Shared pieces of the staking type tests: the committed vectors, a codec
// whose address texts are the bytes in hexadecimal, and small builders.
#ifndef FRAMEWORK_X_STAKING_TYPES_TESTUTIL_TEST_H_
#define FRAMEWORK_X_STAKING_TYPES_TESTUTIL_TEST_H_

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/core/hex.h"
#include "framework/errors/panic.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::staking::types::testutil {

// Address text = lower-case hex of the bytes; anything else fails.
class HexCodec final : public x::tx::signing::AddressCodec {
 public:
  errors::Result<std::string> BytesToString(core::BytesView b) const override { return core::HexLower(b); }
  errors::Result<core::Bytes> StringToBytes(std::string_view t) const override { return core::DecodeHex(t); }
};

// The lines of vectors.txt whose first word is `kind`, split into words.
inline std::vector<std::vector<std::string>> Vectors(const std::string& kind) {
  std::ifstream in(std::string(STAKING_TESTDATA_DIR) + "/vectors.txt");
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

}  // namespace framework::x::staking::types::testutil

#endif  // FRAMEWORK_X_STAKING_TYPES_TESTUTIL_TEST_H_
