// The staking store migration from consensus version 5 to 6: parameters
// stored before the key rotation fee existed get the default fee in the
// bond denomination. Nothing else changes.
#ifndef FRAMEWORK_X_STAKING_MIGRATIONS_V6_MIGRATE_H_
#define FRAMEWORK_X_STAKING_MIGRATIONS_V6_MIGRATE_H_

#include "framework/errors/result.h"
#include "framework/types/context.h"
#include "framework/x/staking/types/msg.h"

namespace framework::x::staking::migrations::v6 {

// All the migration sees of the keeper.
class ParamsKeeper {
 public:
  virtual ~ParamsKeeper() = default;
  virtual errors::Result<types::Params> GetParams(const framework::types::Context& ctx) const = 0;
  virtual errors::Error SetParams(const framework::types::Context& ctx, const types::Params& params) const = 0;
};

// A fee without denomination and amount becomes 1000000 of the bond
// denomination; a fee with one of the two is left as it is. The result is
// validated before it is stored, and the first error is returned unchanged.
// Without stored parameters the filled fee has an empty denomination and
// the migration fails on the unbonding time: such a store was never a valid
// version 5 store, and guessing its parameters would hide that.
errors::Error Migrate(const framework::types::Context& ctx, const ParamsKeeper& k);

}  // namespace framework::x::staking::migrations::v6

#endif  // FRAMEWORK_X_STAKING_MIGRATIONS_V6_MIGRATE_H_
