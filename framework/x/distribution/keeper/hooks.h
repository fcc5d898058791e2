// Distribution's answer to staking's announcements: the reward accounting
// kept in step with every validator and delegation change.
#ifndef FRAMEWORK_X_DISTRIBUTION_KEEPER_HOOKS_H_
#define FRAMEWORK_X_DISTRIBUTION_KEEPER_HOOKS_H_

#include "framework/x/distribution/keeper/keeper.h"
#include "framework/x/staking/types/hooks.h"

namespace framework::x::distribution::keeper {

// Owns its keeper by value. A keeper holds handles and opens the store for the Context of each
// call, so this copy sees the same records as the keeper it was made from.
class Hooks final : public staking::types::StakingHooks {
 public:
  // In the initialiser the inner k is the parameter, which hides the member. A body added here
  // would read the moved-from parameter unless it wrote this->k.
  explicit Hooks(Keeper k) : k(std::move(k)) {}

  // The delegator comes before the validator here, while the keeper's starting-info calls take the
  // validator first. Both are BytesView, so the compiler accepts a swapped pair.
  errors::Error AfterDelegationModified(const Context& ctx, BytesView del, BytesView val) override;
  errors::Error AfterUnbondingInitiated(const Context& ctx, uint64_t id) override;
  errors::Error AfterValidatorBeginUnbonding(const Context& ctx, BytesView cons, BytesView val) override;
  errors::Error AfterValidatorBonded(const Context& ctx, BytesView cons, BytesView val) override;
  errors::Error AfterValidatorConsKeyUpdated(const Context& ctx, BytesView old_cons, BytesView new_cons,
                                             BytesView val) override;
  errors::Error AfterValidatorCreated(const Context& ctx, BytesView val) override;
  errors::Error AfterValidatorRemoved(const Context& ctx, BytesView cons, BytesView val) override;
  errors::Error BeforeDelegationCreated(const Context& ctx, BytesView del, BytesView val) override;
  errors::Error BeforeDelegationRemoved(const Context& ctx, BytesView del, BytesView val) override;
  errors::Error BeforeDelegationSharesModified(const Context& ctx, BytesView del, BytesView val) override;
  errors::Error BeforeValidatorModified(const Context& ctx, BytesView val) override;
  // A fraction above one panics; it does not come back as an error.
  errors::Error BeforeValidatorSlashed(const Context& ctx, BytesView val, const math::LegacyDec& fraction) override;

  Keeper k;
};

}  // namespace framework::x::distribution::keeper

#endif  // FRAMEWORK_X_DISTRIBUTION_KEEPER_HOOKS_H_
