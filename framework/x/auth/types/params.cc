/*
 * Checks the accounts module's parameters and carries them between the plain struct, its protobuf
 * message and a Lodex visitor. Each per-field check supplies only its own message and leaves the
 * type and zero tests to one shared helper, and Validate chains those checks and stops at the
 * first error. Both the defaults and the values read from protobuf are assembled by NewParams,
 * which checks nothing, so a caller that needs valid parameters has to call Validate itself.
 */
#include "framework/x/auth/types/params.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "halvoro/auth/v1beta1/auth.pb.h"

namespace framework::x::auth::types {

namespace {

// Demangles the held type's name for error texts, so an any holding an int reports "int". If
// demangling fails, the raw type_info name is used instead.
std::string TypeNameOf(const std::any& v) {
  if (!v.has_value()) return "<nil>";
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so the deleter has to be std::free and not
  // delete.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(v.type().name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(v.type().name());
}

// `message` holds one "{}" for the offending value.
errors::Error NonZero(const std::any& v, fmt::string_view message) {
  // The cast matches the exact type only: an int holding 5 gives null here and fails as a wrong
  // type, as does an empty any.
  const auto* n = std::any_cast<uint64_t>(&v);
  if (n == nullptr) return errors::Newf("invalid parameter type: {}", TypeNameOf(v));
  // The message is a runtime string, which needs vformat. The value is zero on this path, so the
  // text ends in "0", as in "invalid max memo characters: 0".
  if (*n == 0) return errors::New(fmt::vformat(message, fmt::make_format_args(*n)));
  return {};
}

}  // namespace

errors::Error validateTxSigLimit(const std::any& v) { return NonZero(v, "invalid tx signature limit: {}"); }
errors::Error validateSigVerifyCostED25519(const std::any& v) {
  return NonZero(v, "invalid ED25519 signature verification cost: {}");
}
errors::Error validateSigVerifyCostSecp256k1(const std::any& v) {
  return NonZero(v, "invalid SECP256k1 signature verification cost: {}");
}
errors::Error validateSigVerifyCostMlDsa65(const std::any& v) {
  return NonZero(v, "invalid ML-DSA-65 signature verification cost: {}");
}
errors::Error validateMaxMemoCharacters(const std::any& v) { return NonZero(v, "invalid max memo characters: {}"); }
errors::Error validateTxSizeCostPerByte(const std::any& v) { return NonZero(v, "invalid tx size cost per byte: {}"); }

errors::Error Params::Validate() const {
  // Each uint64_t field is wrapped in a std::any on the way in. A field changed to another integer
  // type would still compile here but fail its check at run time.
  if (auto err = validateTxSigLimit(TxSigLimit)) return err;
  if (auto err = validateSigVerifyCostED25519(SigVerifyCostED25519)) return err;
  if (auto err = validateSigVerifyCostSecp256k1(SigVerifyCostSecp256k1)) return err;
  if (auto err = validateSigVerifyCostMlDsa65(SigVerifyCostMlDsa65)) return err;
  if (auto err = validateMaxMemoCharacters(MaxMemoCharacters)) return err;
  return validateTxSizeCostPerByte(TxSizeCostPerByte);
}

void Params::LodexFields(codec::lodex::Visitor& v) {
  v.Uint64("max_memo_characters", MaxMemoCharacters);
  v.Uint64("tx_sig_limit", TxSigLimit);
  v.Uint64("tx_size_cost_per_byte", TxSizeCostPerByte);
  v.Uint64("sig_verify_cost_ed25519", SigVerifyCostED25519);
  v.Uint64("sig_verify_cost_secp256k1", SigVerifyCostSecp256k1);
  v.Uint64("sig_verify_cost_mldsa65", SigVerifyCostMlDsa65);
}

// Six neighbouring arguments share one type, so the compiler can't catch a swapped pair. Their
// order is that of the struct's fields, not the order in which Validate checks them.
Params NewParams(uint64_t max_memo_characters, uint64_t tx_sig_limit, uint64_t tx_size_cost_per_byte,
                 uint64_t sig_verify_cost_ed25519, uint64_t sig_verify_cost_secp256k1,
                 uint64_t sig_verify_cost_mldsa65) {
  Params p;
  p.MaxMemoCharacters = max_memo_characters;
  p.TxSigLimit = tx_sig_limit;
  p.TxSizeCostPerByte = tx_size_cost_per_byte;
  p.SigVerifyCostED25519 = sig_verify_cost_ed25519;
  p.SigVerifyCostSecp256k1 = sig_verify_cost_secp256k1;
  p.SigVerifyCostMlDsa65 = sig_verify_cost_mldsa65;
  return p;
}

Params DefaultParams() {
  return NewParams(DefaultMaxMemoCharacters, DefaultTxSigLimit, DefaultTxSizeCostPerByte, DefaultSigVerifyCostED25519,
                   DefaultSigVerifyCostSecp256k1, DefaultSigVerifyCostMlDsa65);
}

void ParamsToProto(const Params& p, halvoro::auth::v1beta1::Params* out) {
  out->set_max_memo_characters(p.MaxMemoCharacters);
  out->set_tx_sig_limit(p.TxSigLimit);
  out->set_tx_size_cost_per_byte(p.TxSizeCostPerByte);
  out->set_sig_verify_cost_ed25519(p.SigVerifyCostED25519);
  out->set_sig_verify_cost_secp256k1(p.SigVerifyCostSecp256k1);
  out->set_sig_verify_cost_mldsa65(p.SigVerifyCostMlDsa65);
}

// Values are taken over unchecked: a zero in the message stays zero until Validate rejects it.
Params ParamsFromProto(const halvoro::auth::v1beta1::Params& m) {
  return NewParams(m.max_memo_characters(), m.tx_sig_limit(), m.tx_size_cost_per_byte(), m.sig_verify_cost_ed25519(),
                   m.sig_verify_cost_secp256k1(), m.sig_verify_cost_mldsa65());
}

}  // namespace framework::x::auth::types
