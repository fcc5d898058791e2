/*
 * Loads the staking parameters, fills in a missing key rotation fee, validates the whole set and
 * hands it to SetParams, returning early on an error so that rejected parameters are not written.
 */
#include "framework/x/staking/migrations/v6/migrate.h"

#include "framework/x/staking/keeper/params.h"

namespace framework::x::staking::migrations::v6 {

errors::Error Migrate(const framework::types::Context& ctx, const ParamsKeeper& k) {
  auto params = k.GetParams(ctx);
  if (!params) return params.error();
  types::Params p = std::move(*params);
  const bool absent = !p.has_key_rotation_fee() ||
                      (p.key_rotation_fee().denom().empty() && p.key_rotation_fee().amount().empty());
  if (absent) {
    // The mutable accessor creates the fee message when it was unset.
    p.mutable_key_rotation_fee()->set_denom(p.bond_denom());
    p.mutable_key_rotation_fee()->set_amount(types::DefaultKeyRotationFeeAmount().String());
  }
  if (auto err = keeper::Validate(p)) return err;
  return k.SetParams(ctx, p);
}

}  // namespace framework::x::staking::migrations::v6
