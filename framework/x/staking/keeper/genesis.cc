// The staking section of the genesis file: written into an empty store at
// chain start, and read back out of a running chain by the export. A
// genesis that cannot be imported or exported stops the node, so every
// failure here is fatal.
#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/errors.h"

namespace framework::x::staking::keeper {

namespace {

// Turns a returned error into a panic, so the steps of import and export can be written one after
// another without a check after each.
void Must(const errors::Error& err) {
  if (err) throw errors::Panic(err);
}
// Takes the result by value and moves the payload out, so a caller gets an object of its own,
// which a range-for can also walk directly.
template <class T>
T Must(errors::Result<T> r) {
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}

// A zero total gives an empty set and not a coin of amount zero, because an empty pool's balance
// has no coins and the two are compared for equality.
Coins PoolCoins(const std::string& denom, const Int& total) {
  if (total.IsZero()) return Coins{};
  return framework::types::NewCoins(Coin{denom, total});
}

}  // namespace

// Writes the records in the order they depend on each other, adds up the tokens on the way, checks
// the sums against the two pools and returns the validator set for the consensus engine. A failure
// at any step panics, so no partial result is returned.
std::vector<ValidatorUpdate> Keeper::InitGenesis(const Context& init_ctx, const st::GenesisState& gs) const {
  Int bonded = math::ZeroInt();
  Int not_bonded = math::ZeroInt();
  // The effective keys are chosen for the chain's initial height; every
  // write below, hooks included, happens at height 0.
  const int64_t initial_height = init_ctx.BlockHeight();
  const Context ctx = init_ctx.WithBlockHeight(0);
  // Decides two things below: an exported state runs no hooks, as they ran when its records were
  // first made, and it returns the recorded powers where a fresh state has its set computed.
  const bool exported = gs.exported();

  Must(SetParams(ctx, gs.params()));
  Int last_total = math::ZeroInt();
  // An empty text stands for zero; any other text must parse as an integer.
  if (!gs.last_total_power().empty()) {
    auto [n, ok] = math::NewIntFromString(gs.last_total_power());
    if (!ok) throw errors::Panic(fmt::format("invalid last total power: {}", gs.last_total_power()));
    last_total = n;
  }
  Must(SetLastTotalPower(ctx, last_total));

  for (const auto& pv : gs.validators()) {
    st::Validator v = Must(st::Validator::FromProto(pv));
    // The packed values are resolved before the validator is stored and indexed. Without a
    // registry the step is skipped.
    if (const auto* reg = cdc_.InterfaceRegistry(); reg != nullptr) Must(v.UnpackInterfaces(*reg));
    Must(SetValidator(ctx, v));
    Must(SetValidatorByConsAddr(ctx, v));
    Must(SetValidatorByPowerIndex(ctx, v));
    if (!exported) {
      const Bytes op = Must(ValBytes(*v.OperatorAddress));
      // Runs after the record and both indexes are written, so a hook can already look the
      // validator up.
      Must(Hooks().AfterValidatorCreated(ctx, op));
    }
    if (v.IsUnbonding()) Must(InsertUnbondingValidatorQueue(ctx, v));
    // The status is judged only after the writes and the hook above. Unbonding and unbonded
    // validators count towards the same pool; any other status aborts the import.
    switch (v.Status) {
      case st::Bonded:
        bonded = bonded.Add(v.Tokens);
        break;
      case st::Unbonding:
      case st::Unbonded:
        not_bonded = not_bonded.Add(v.Tokens);
        break;
      default:
        throw errors::Panic(std::string("invalid validator status"));
    }
  }

  for (const auto& pd : gs.delegations()) {
    const st::Delegation d = Must(st::Delegation::FromProto(pd));
    auto del = AccBytes(d.DelegatorAddress);
    if (!del) throw errors::Panic(errors::WithCause(fmt::format("invalid delegator address: {}", del.error().Message()), del.error()));
    const Bytes val = Must(ValBytes(d.ValidatorAddress));
    // The two hooks frame the write: the first runs while the delegation is still absent, the
    // second once it can be read.
    if (!exported) Must(Hooks().BeforeDelegationCreated(ctx, *del, val));
    Must(SetDelegation(ctx, d));
    if (!exported) Must(Hooks().AfterDelegationModified(ctx, *del, val));
  }

  for (const auto& pu : gs.unbonding_delegations()) {
    const UnbondingDelegation ubd = Must(UnbondingDelegation::FromProto(pu));
    Must(SetUnbondingDelegation(ctx, ubd));
    for (const auto& e : ubd.Entries) {
      Must(InsertUBDQueue(ctx, ubd, e.CompletionTime));
      // Tokens being undelegated have left their validator's total but still lie in the not-bonded
      // pool, so each entry's balance is added here. Without this an undelegation of 5 would make
      // the pool look 5 too large.
      not_bonded = not_bonded.Add(e.Balance);
    }
  }

  // Redelegated tokens are part of their destinations' tokens already.
  for (const auto& pr : gs.redelegations()) {
    const Redelegation red = Must(Redelegation::FromProto(pr));
    Must(SetRedelegation(ctx, red));
    // Each entry is queued under its own completion time, as entries of one redelegation may end
    // at different times.
    for (const auto& e : red.Entries) Must(InsertRedelegationQueue(ctx, red, e.CompletionTime));
  }

  const std::string& denom = gs.params().bond_denom();
  // The whole balance must equal the expected set, not just cover it: one token more or less, or a
  // single coin of another denomination, is fatal. Both sums must be complete before this is
  // called.
  const auto check_pool = [&](std::string_view name, const Int& total, std::string_view what) {
    auto pool = authKeeper_->GetModuleAccount(ctx, name);
    if (!pool) throw errors::Panic(fmt::format("{} module account has not been set", name));
    const Coins expected = PoolCoins(denom, total);
    const Coins balances = bankKeeper_->GetAllBalances(ctx, pool->GetAddress());
    // An account without coins is saved here, before the comparison, so an empty pool has its
    // account stored too.
    if (balances.IsZero()) authKeeper_->SetModuleAccount(ctx, pool);
    if (!balances.Equal(expected)) {
      throw errors::Panic(fmt::format("{} pool balance is different from {} coins: {} <-> {}", what, what,
                                      balances.String(), expected.String()));
    }
  };
  check_pool(BondedPoolName, bonded, "bonded");
  check_pool(NotBondedPoolName, not_bonded, "not bonded");
  // This pool only has to exist; no record above says what it should hold.
  if (!authKeeper_->GetModuleAccount(ctx, KeyRotationFeePoolName)) {
    throw errors::Panic(fmt::format("{} module account has not been set", KeyRotationFeePoolName));
  }

  // Must come before the updates are made, since the pending rotations read back below are the
  // ones stored here.
  Must(ImportConsKeyRotations(
      ctx,
      std::vector<st::ConsensusKeyRotationHistory>(gs.consensus_key_rotation_history().begin(),
                                                   gs.consensus_key_rotation_history().end()),
      std::vector<st::PendingConsensusKeyRotation>(gs.pending_consensus_key_rotations().begin(),
                                                   gs.pending_consensus_key_rotations().end())));

  if (!exported) return Must(ApplyAndReturnValidatorSetUpdates(ctx));

  // An exported state carries the set the engine last received.
  const PendingRotations pending = Must(PendingConsKeyRotations(ctx));
  std::vector<ValidatorUpdate> updates;
  updates.reserve(gs.last_validator_powers_size());
  // The updates keep the order of the recorded list. Each address must belong to a validator
  // imported above, or the import panics.
  for (const auto& lvp : gs.last_validator_powers()) {
    const Bytes op = Must(ValBytes(lvp.address()));
    Must(SetLastValidatorPower(ctx, op, lvp.power()));
    auto v = GetValidator(ctx, op);
    if (!v) throw errors::Panic(fmt::format("validator {} not found", lvp.address()));
    // With a rotation that applies at 13, an initial height of 12 still gives the old key and 13
    // gives the new one.
    const st::PubKeyPtr key = Must(pending.EffectiveKeyForGenesis(op, *v, initial_height));
    ValidatorUpdate u = v->ACIValidatorUpdateWithPubKey(PowerReduction(), *key);
    // Replaces the power worked out from the tokens with the recorded one, so the engine gets the
    // power it last knew even where the tokens would give another.
    u.set_power(lvp.power());
    updates.push_back(std::move(u));
  }
  return updates;
}

// Reads each section from the store in the store's own order, which makes repeated exports of one
// state identical. The callbacks return false to keep their walks going to the end.
st::GenesisState Keeper::ExportGenesis(const Context& ctx) const {
  st::GenesisState gs;
  Must(IterateUnbondingDelegations(ctx, [&](int64_t, const UnbondingDelegation& u) {
    *gs.add_unbonding_delegations() = u.ToProto();
    return false;
  }));
  Must(IterateRedelegations(ctx, [&](int64_t, const Redelegation& r) {
    *gs.add_redelegations() = r.ToProto();
    return false;
  }));
  Must(IterateLastValidatorPowers(ctx, [&](BytesView op, int64_t power) {
    auto* lvp = gs.add_last_validator_powers();
    lvp->set_address(Must(valCodec_->BytesToString(op)));
    lvp->set_power(power);
    return false;
  }));
  *gs.mutable_params() = Must(GetParams(ctx));
  gs.set_last_total_power(Must(GetLastTotalPower(ctx)).String());
  for (const auto& d : Must(GetAllDelegations(ctx))) *gs.add_delegations() = d.ToProto();
  for (const auto& v : Must(GetAllValidators(ctx))) *gs.add_validators() = v.ToProto();
  for (auto& h : Must(ExportConsKeyRotationHistory(ctx))) *gs.add_consensus_key_rotation_history() = std::move(h);
  // The chain restarts at the height after the current one, so pending rotations are exported
  // relative to that: after block 10, one queued for 12 comes out as 13.
  for (auto& p : Must(ExportPendingConsKeyRotations(ctx, ctx.BlockHeight() + 1))) {
    *gs.add_pending_consensus_key_rotations() = std::move(p);
  }
  // Tells InitGenesis to skip the hooks and to take the recorded powers.
  gs.set_exported(true);
  return gs;
}

}  // namespace framework::x::staking::keeper
