// Reads the secp256k1 vectors made by the independent implementation
// (tests/oracles): lines "plain|eth priv pub msg sig address" and
// "secret secret priv". Tests only.
#ifndef ENGINE_CRYPTO_SECP256K1_TESTDATA_READER_H_
#define ENGINE_CRYPTO_SECP256K1_TESTDATA_READER_H_

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/bytes.h"

namespace engine::crypto::secp256k1::testdata {

struct Vector {
  std::string kind;
  framework::core::Bytes a, b, c, d, e;  // plain/eth: priv pub msg sig address; secret: secret priv
};

inline framework::core::Bytes Unhex(const std::string& h) {
  return h == "-" ? framework::core::Bytes() : framework::core::HexDecode(h).value();
}

inline std::vector<Vector> Read(const char* path) {
  std::vector<Vector> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    Vector v;
    std::string f[5];
    ls >> v.kind >> f[0] >> f[1] >> f[2] >> f[3] >> f[4];
    v.a = Unhex(f[0]);
    v.b = Unhex(f[1]);
    if (v.kind != "secret") {
      v.c = Unhex(f[2]);
      v.d = Unhex(f[3]);
      v.e = Unhex(f[4]);
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace engine::crypto::secp256k1::testdata

#endif  // ENGINE_CRYPTO_SECP256K1_TESTDATA_READER_H_
