// The baseline that the ante chain and the signed-send block are measured
// against: libsecp256k1 parsing a 33-byte public key and verifying one
// 32-byte digest, as each transaction's signature check must at least do.
#pragma once

#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <string>

#include "engine/crypto/secp256k1/curve.h"

namespace bench {

inline void Secp256k1VerifyWithParse(benchmark::State& state, const std::string& pub) {
  const std::string digest(32, '\x17');
  const secp256k1_context* ctx = engine::crypto::secp256k1::Context();
  // A signature of the digest, made once.
  secp256k1_ecdsa_signature sig;
  const std::string seckey(32, '\x01');
  if (secp256k1_ecdsa_sign(ctx, &sig, reinterpret_cast<const unsigned char*>(digest.data()),
                           reinterpret_cast<const unsigned char*>(seckey.data()), nullptr, nullptr) != 1) {
    state.SkipWithError("sign");
    return;
  }
  for (auto _ : state) {
    secp256k1_pubkey pk;
    if (secp256k1_ec_pubkey_parse(ctx, &pk, reinterpret_cast<const unsigned char*>(pub.data()), pub.size()) != 1) {
      state.SkipWithError("parse");
      return;
    }
    const int ok = secp256k1_ecdsa_verify(ctx, &sig, reinterpret_cast<const unsigned char*>(digest.data()), &pk);
    benchmark::DoNotOptimize(ok);
  }
}

}  // namespace bench
