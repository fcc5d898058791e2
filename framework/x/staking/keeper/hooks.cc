// The keeper's side of the hooks: installed once, an empty fan-out until.
#include <memory>

#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/keeper.h"

namespace framework::x::staking::keeper {

st::StakingHooks& Keeper::Hooks() const {
  static st::MultiStakingHooks* const none = new st::MultiStakingHooks();
  return hooks_ ? *hooks_ : *none;
}

void Keeper::SetHooks(st::StakingHooksPtr hooks) {
  if (hooks_) throw errors::Panic(std::string("cannot set validator hooks twice"));
  hooks_ = std::move(hooks);
}

}  // namespace framework::x::staking::keeper
