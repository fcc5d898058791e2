// Reads testdata/zip215_cases.txt (made by testdata/make_vectors.mjs).
#ifndef ENGINE_CRYPTO_ED25519_TESTDATA_CASES_H_
#define ENGINE_CRYPTO_ED25519_TESTDATA_CASES_H_

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/bytes.h"

namespace engine::crypto::ed25519::testdata {

// One expected verdict. The key, message and signature hold decoded raw bytes, not the hex text of
// the file.
struct Case {
  std::string name;
  std::string pub, msg, sig;
  bool valid;
};

inline std::vector<Case> LoadCases() {
  std::ifstream in(std::string(ED25519_TESTDATA) + "/zip215_cases.txt");
  std::vector<Case> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name, pub, msg, sig;
    int valid = -1;
    // A line that lacks one of the five fields, such as a blank one, is skipped without a report.
    if (!(ls >> name >> pub >> msg >> sig >> valid)) continue;
    // Extraction by whitespace cannot yield an empty field, so "-" stands for an empty message.
    Case c{name, *framework::core::HexDecode(pub), msg == "-" ? "" : *framework::core::HexDecode(msg),
           *framework::core::HexDecode(sig), valid == 1};
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace engine::crypto::ed25519::testdata

#endif  // ENGINE_CRYPTO_ED25519_TESTDATA_CASES_H_
