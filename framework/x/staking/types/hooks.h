// The staking events other modules subscribe to, the fan-out that forwards
// each event to every subscriber in order, the wrapper through which a
// module offers its hooks, and the strict-withdraw flag of a Context.
#ifndef FRAMEWORK_X_STAKING_TYPES_HOOKS_H_
#define FRAMEWORK_X_STAKING_TYPES_HOOKS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/context.h"

namespace framework::x::staking::types {

using HooksCtx = framework::types::Context;
using core::BytesView;

// Addresses are raw bytes: operator, consensus or delegator account.
class StakingHooks {
 public:
  virtual ~StakingHooks() = default;
  virtual errors::Error AfterDelegationModified(const HooksCtx& ctx, BytesView del, BytesView val) = 0;
  virtual errors::Error AfterUnbondingInitiated(const HooksCtx& ctx, uint64_t id) = 0;
  virtual errors::Error AfterValidatorBeginUnbonding(const HooksCtx& ctx, BytesView cons, BytesView val) = 0;
  virtual errors::Error AfterValidatorBonded(const HooksCtx& ctx, BytesView cons, BytesView val) = 0;
  virtual errors::Error AfterValidatorConsKeyUpdated(const HooksCtx& ctx, BytesView old_cons, BytesView new_cons,
                                                     BytesView val) = 0;
  virtual errors::Error AfterValidatorCreated(const HooksCtx& ctx, BytesView val) = 0;
  virtual errors::Error AfterValidatorRemoved(const HooksCtx& ctx, BytesView cons, BytesView val) = 0;
  virtual errors::Error BeforeDelegationCreated(const HooksCtx& ctx, BytesView del, BytesView val) = 0;
  virtual errors::Error BeforeDelegationRemoved(const HooksCtx& ctx, BytesView del, BytesView val) = 0;
  virtual errors::Error BeforeDelegationSharesModified(const HooksCtx& ctx, BytesView del, BytesView val) = 0;
  virtual errors::Error BeforeValidatorModified(const HooksCtx& ctx, BytesView val) = 0;
  virtual errors::Error BeforeValidatorSlashed(const HooksCtx& ctx, BytesView val, const math::LegacyDec& fraction) = 0;
};
using StakingHooksPtr = std::shared_ptr<StakingHooks>;

// Calls every member in list order and returns the first member error at
// once; what earlier members wrote stays, since they share the caller's
// store branch. Without members every event succeeds.
class MultiStakingHooks final : public StakingHooks {
 public:
  MultiStakingHooks() = default;
  explicit MultiStakingHooks(std::vector<StakingHooksPtr> members) : members_(std::move(members)) {}
  const std::vector<StakingHooksPtr>& Members() const { return members_; }

  errors::Error AfterDelegationModified(const HooksCtx& ctx, BytesView del, BytesView val) override;
  errors::Error AfterUnbondingInitiated(const HooksCtx& ctx, uint64_t id) override;
  errors::Error AfterValidatorBeginUnbonding(const HooksCtx& ctx, BytesView cons, BytesView val) override;
  errors::Error AfterValidatorBonded(const HooksCtx& ctx, BytesView cons, BytesView val) override;
  errors::Error AfterValidatorConsKeyUpdated(const HooksCtx& ctx, BytesView old_cons, BytesView new_cons,
                                             BytesView val) override;
  errors::Error AfterValidatorCreated(const HooksCtx& ctx, BytesView val) override;
  errors::Error AfterValidatorRemoved(const HooksCtx& ctx, BytesView cons, BytesView val) override;
  errors::Error BeforeDelegationCreated(const HooksCtx& ctx, BytesView del, BytesView val) override;
  errors::Error BeforeDelegationRemoved(const HooksCtx& ctx, BytesView del, BytesView val) override;
  errors::Error BeforeDelegationSharesModified(const HooksCtx& ctx, BytesView del, BytesView val) override;
  errors::Error BeforeValidatorModified(const HooksCtx& ctx, BytesView val) override;
  errors::Error BeforeValidatorSlashed(const HooksCtx& ctx, BytesView val, const math::LegacyDec& fraction) override;

 private:
  template <class F>
  errors::Error Each(F&& f) const {
    for (const auto& m : members_) {
      if (auto err = f(*m)) return err;
    }
    return {};
  }
  std::vector<StakingHooksPtr> members_;
};

// A module's hooks as it offers them to the application assembly: every
// event forwarded unchanged. Each module offers at most one.
class StakingHooksWrapper final : public StakingHooks {
 public:
  StakingHooksWrapper() = default;
  explicit StakingHooksWrapper(StakingHooksPtr hooks) : Hooks(std::move(hooks)) {}
  // Marks the kind as one value per module for the assembly's table.
  void IsOnePerModuleType() const {}

  errors::Error AfterDelegationModified(const HooksCtx& ctx, BytesView del, BytesView val) override;
  errors::Error AfterUnbondingInitiated(const HooksCtx& ctx, uint64_t id) override;
  errors::Error AfterValidatorBeginUnbonding(const HooksCtx& ctx, BytesView cons, BytesView val) override;
  errors::Error AfterValidatorBonded(const HooksCtx& ctx, BytesView cons, BytesView val) override;
  errors::Error AfterValidatorConsKeyUpdated(const HooksCtx& ctx, BytesView old_cons, BytesView new_cons,
                                             BytesView val) override;
  errors::Error AfterValidatorCreated(const HooksCtx& ctx, BytesView val) override;
  errors::Error AfterValidatorRemoved(const HooksCtx& ctx, BytesView cons, BytesView val) override;
  errors::Error BeforeDelegationCreated(const HooksCtx& ctx, BytesView del, BytesView val) override;
  errors::Error BeforeDelegationRemoved(const HooksCtx& ctx, BytesView del, BytesView val) override;
  errors::Error BeforeDelegationSharesModified(const HooksCtx& ctx, BytesView del, BytesView val) override;
  errors::Error BeforeValidatorModified(const HooksCtx& ctx, BytesView val) override;
  errors::Error BeforeValidatorSlashed(const HooksCtx& ctx, BytesView val, const math::LegacyDec& fraction) override;

  StakingHooksPtr Hooks;
};

// The wrappers offered by module name.
using StakingHooksTable = std::map<std::string, StakingHooksWrapper, std::less<>>;

// The fan-out of the offered wrappers in the order `hooks_order` gives, or
// by ascending module name when it is empty. Errors: "len(hooks_order: %v)
// != len(hooks modules: %v)" (each list as [a b c]), "duplicate module %s
// in hooks_order" and "can't find staking hooks for module %s", checked
// name by name in order. Null when no module offers hooks: nothing is to be
// installed.
errors::Result<std::shared_ptr<MultiStakingHooks>> OrderStakingHooks(const StakingHooksTable& table,
                                                                     const std::vector<std::string>& hooks_order);

// The Context with the strict-withdraw flag set (true), under a key kind
// private to this module; hook receivers that pay out rewards read it.
HooksCtx WithStrictWithdraw(const HooksCtx& ctx);
bool IsStrictWithdraw(const HooksCtx& ctx);

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_HOOKS_H_
