// Consensus power, the last total power and the last validator updates.
#include "framework/types/helpers.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/keys.h"
#include "halvoro/base/v1beta1/coin.pb.h"

namespace framework::x::staking::keeper {

// Token amounts are converted to and from consensus power with one shared reduction, and two
// values are kept in the staking store: the last total power and the last validator updates. Both
// are stored as encoded messages under a fixed key, so each write replaces the previous value.
// Reading a key that was never written gives zero or an empty list.
Int Keeper::PowerReduction() const { return framework::types::DefaultPowerReduction(); }

int64_t Keeper::TokensToConsensusPower(const Int& tokens) const {
  return framework::types::TokensToConsensusPower(tokens, PowerReduction());
}

Int Keeper::TokensFromConsensusPower(int64_t power) const {
  return framework::types::TokensFromConsensusPower(power, PowerReduction());
}

errors::Result<Int> Keeper::GetLastTotalPower(const Context& ctx) const {
  auto got = Store(ctx)->Get(st::LastTotalPowerKey);
  if (!got) return errors::Fail(got.error());
  // The outer result carries a store failure, the inner optional a missing key; only the first is
  // an error.
  if (!*got) return math::ZeroInt();
  halvoro::base::v1beta1::IntProto ip;
  if (auto err = cdc_.Unmarshal(**got, ip)) return errors::Fail(err);
  // The number is stored as decimal text, so a message that decodes can still hold text that is no
  // integer.
  auto [n, ok] = math::NewIntFromString(ip.int_());
  if (!ok) return errors::Fail(errors::New("invalid last total power: " + ip.int_()));
  return n;
}

errors::Error Keeper::SetLastTotalPower(const Context& ctx, const Int& power) const {
  halvoro::base::v1beta1::IntProto ip;
  ip.set_int_(power.String());
  auto bz = cdc_.Marshal(&ip);
  if (!bz) return bz.error();
  return Store(ctx)->Set(st::LastTotalPowerKey, *bz);
}

errors::Result<std::vector<ValidatorUpdate>> Keeper::GetValidatorUpdates(const Context& ctx) const {
  auto got = Store(ctx)->Get(st::ValidatorUpdatesKey);
  if (!got) return errors::Fail(got.error());
  st::ValidatorUpdates vu;
  // With no stored value the message stays empty, and so does the returned list.
  if (*got) {
    if (auto err = cdc_.Unmarshal(**got, vu)) return errors::Fail(err);
  }
  return std::vector<ValidatorUpdate>(vu.updates().begin(), vu.updates().end());
}

errors::Error Keeper::SetValidatorUpdates(const Context& ctx, const std::vector<ValidatorUpdate>& updates) const {
  st::ValidatorUpdates vu;
  // The order of the updates is kept and duplicates are not merged.
  for (const auto& u : updates) *vu.add_updates() = u;
  auto bz = cdc_.Marshal(&vu);
  if (!bz) return bz.error();
  return Store(ctx)->Set(st::ValidatorUpdatesKey, *bz);
}

}  // namespace framework::x::staking::keeper
