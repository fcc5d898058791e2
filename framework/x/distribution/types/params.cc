/*
 * Builds the default distribution parameters and genesis state, and checks such values without a
 * store. Decimals pass between LegacyDec and protobuf text through DecToWire and DecFromWire.
 * ValidateGenesis checks the tax before the pool and returns the first error.
 */
#include "framework/x/distribution/types/params.h"

#include "framework/types/coin_proto.h"

namespace framework::x::distribution::types {

using math::LegacyDec;

std::string DecToWire(const LegacyDec& d) { return d.Marshal(); }

errors::Result<LegacyDec> DecFromWire(const std::string& wire) {
  LegacyDec d;  // nil until a text is read
  if (wire.empty()) return d;
  // Replaces nil with zero before reading; nil is the answer for the empty text handled above.
  d = math::LegacyZeroDec();
  if (errors::Error err = d.Unmarshal(wire)) return errors::Fail(err);
  return d;
}

Params DefaultParams() {
  Params p;
  // The arguments mean 2 / 10^2 = 0.02, whose wire text is 20000000000000000.
  p.set_community_tax(DecToWire(math::LegacyNewDecWithPrec(2, 2)));
  p.set_base_proposer_reward(DecToWire(math::LegacyZeroDec()));
  p.set_bonus_proposer_reward(DecToWire(math::LegacyZeroDec()));
  p.set_withdraw_addr_enabled(true);
  return p;
}

errors::Error ValidateBasic(const Params& p) {
  auto tax = DecFromWire(p.community_tax());
  if (!tax) return tax.error();
  // Nil is ruled out before the comparisons. Both bounds are inclusive: 0 and 1 pass.
  if (tax->IsNil()) return errors::New("community tax must be not nil");
  if (tax->IsNegative()) return errors::Newf("community tax must be positive: {}", tax->String());
  if (tax->GT(math::LegacyOneDec())) return errors::Newf("community tax too large: {}", tax->String());
  return {};
}

errors::Error ValidateFeePool(const FeePool& fp) {
  auto pool = framework::types::DecCoinsFromProto(fp.community_pool());
  if (!pool) return pool.error();
  if (pool->IsAnyNegative()) return errors::Newf("negative CommunityPool in distribution fee pool, is {}", pool->String());
  return {};
}

GenesisState DefaultGenesisState() {
  GenesisState gs;
  *gs.mutable_params() = DefaultParams();
  // Calling the mutable accessor marks the fee pool as present, though it holds no coins.
  gs.mutable_fee_pool();
  return gs;
}

errors::Error ValidateGenesis(const GenesisState& gs) {
  if (errors::Error err = ValidateBasic(gs.params())) return err;
  return ValidateFeePool(gs.fee_pool());
}

}  // namespace framework::x::distribution::types
