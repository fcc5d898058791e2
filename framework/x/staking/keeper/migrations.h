// The keeper's store migrations, one per consensus version step.
#ifndef FRAMEWORK_X_STAKING_KEEPER_MIGRATIONS_H_
#define FRAMEWORK_X_STAKING_KEEPER_MIGRATIONS_H_

#include <memory>

#include "framework/x/staking/keeper/keeper.h"

namespace framework::x::staking::keeper {

class Migrator {
 public:
  explicit Migrator(std::shared_ptr<const Keeper> keeper) : keeper_(std::move(keeper)) {}
  // The default key rotation fee for parameters stored without one.
  errors::Error Migrate5to6(const Context& ctx) const;

 private:
  std::shared_ptr<const Keeper> keeper_;
};

}  // namespace framework::x::staking::keeper

#endif  // FRAMEWORK_X_STAKING_KEEPER_MIGRATIONS_H_
