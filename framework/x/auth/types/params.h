// The accounts module's parameters: memo length, signature limit, size gas
// and the signature verification costs, with their defaults and checks.
#ifndef FRAMEWORK_X_AUTH_TYPES_PARAMS_H_
#define FRAMEWORK_X_AUTH_TYPES_PARAMS_H_

#include <any>
#include <cstdint>
#include <string>

#include "framework/codec/lodex/lodex.h"
#include "framework/errors/result.h"

namespace halvoro::auth::v1beta1 {
class Params;
}  // namespace halvoro::auth::v1beta1

namespace framework::x::auth::types {

inline constexpr uint64_t DefaultMaxMemoCharacters = 256;
inline constexpr uint64_t DefaultTxSigLimit = 7;
inline constexpr uint64_t DefaultTxSizeCostPerByte = 10;
inline constexpr uint64_t DefaultSigVerifyCostED25519 = 590;
inline constexpr uint64_t DefaultSigVerifyCostSecp256k1 = 1000;
inline constexpr uint64_t DefaultSigVerifyCostMlDsa65 = 750;

// Lodex name "halvoro-sdk/x/auth/Params"; its fields under their protobuf
// names, as decimal strings in JSON.
struct Params final : codec::lodex::Object {
  uint64_t MaxMemoCharacters = 0;
  uint64_t TxSigLimit = 0;
  uint64_t TxSizeCostPerByte = 0;
  uint64_t SigVerifyCostED25519 = 0;
  uint64_t SigVerifyCostSecp256k1 = 0;
  uint64_t SigVerifyCostMlDsa65 = 0;

  // The secp256k1 cost halved, rounding down.
  uint64_t SigVerifyCostSecp256r1() const { return SigVerifyCostSecp256k1 / 2; }
  // The first failing field in the order TxSigLimit, SigVerifyCostED25519,
  // SigVerifyCostSecp256k1, SigVerifyCostMlDsa65, MaxMemoCharacters,
  // TxSizeCostPerByte: each must be non-zero.
  errors::Error Validate() const;
  void LodexFields(codec::lodex::Visitor& v) override;

  friend bool operator==(const Params& a, const Params& b) {
    return a.MaxMemoCharacters == b.MaxMemoCharacters && a.TxSigLimit == b.TxSigLimit &&
           a.TxSizeCostPerByte == b.TxSizeCostPerByte && a.SigVerifyCostED25519 == b.SigVerifyCostED25519 &&
           a.SigVerifyCostSecp256k1 == b.SigVerifyCostSecp256k1 && a.SigVerifyCostMlDsa65 == b.SigVerifyCostMlDsa65;
  }
};

Params NewParams(uint64_t max_memo_characters, uint64_t tx_sig_limit, uint64_t tx_size_cost_per_byte,
                 uint64_t sig_verify_cost_ed25519, uint64_t sig_verify_cost_secp256k1,
                 uint64_t sig_verify_cost_mldsa65);
Params DefaultParams();

void ParamsToProto(const Params& p, halvoro::auth::v1beta1::Params* out);
Params ParamsFromProto(const halvoro::auth::v1beta1::Params& msg);

// The per-field checks: a value that is not a uint64_t fails with "invalid
// parameter type: %T"; zero with the field's message.
errors::Error validateTxSigLimit(const std::any& v);
errors::Error validateSigVerifyCostED25519(const std::any& v);
errors::Error validateSigVerifyCostSecp256k1(const std::any& v);
errors::Error validateSigVerifyCostMlDsa65(const std::any& v);
errors::Error validateMaxMemoCharacters(const std::any& v);
errors::Error validateTxSizeCostPerByte(const std::any& v);

}  // namespace framework::x::auth::types

#endif  // FRAMEWORK_X_AUTH_TYPES_PARAMS_H_
