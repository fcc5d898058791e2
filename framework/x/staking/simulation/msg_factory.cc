/*
 * Makes random staking messages that fit the current state. Each factory reads the keeper, draws a
 * validator, an account and an amount, and returns the signer with the message. When something
 * doesn't fit, it marks a skip on the reporter and mostly returns an empty answer, but a lookup
 * can mark the skip and still be followed by a message, so callers go by the reporter. All draws
 * share the data source's randomness, so moving a draw or a check changes which messages a seed
 * produces. WeightedOperationsX registers the factories with their weights.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "framework/types/address.h"
#include "framework/x/staking/simulation/simulation.h"

namespace framework::x::staking::simulation {

namespace {

namespace ft = ::framework::types;
using ft::Coin;
using simsx::SimAccount;

// The signers and the message. An empty pair of braces, as returned on a skip, means no signers
// and a null message.
template <typename T>
using Answer = std::pair<std::vector<SimAccount>, std::shared_ptr<T>>;

// Wraps a typed function as a factory, so that the lambdas below only have to deal with their own
// message type.
template <typename T>
std::shared_ptr<simsx::SimMsgFactoryFn<T>> Factory(simsx::TypedFactoryFn<T> fn) {
  return std::make_shared<simsx::SimMsgFactoryFn<T>>(std::move(fn));
}

// Five draws of ten characters each, in this order; the seed's later draws depend on both the
// number and the order.
st::Description RandomDescription(const simsx::XRand& r) {
  st::Description d;
  d.Moniker = r.StringN(10);
  d.Identity = r.StringN(10);
  d.Website = r.StringN(10);
  d.SecurityContact = r.StringN(10);
  d.Details = r.StringN(10);
  return d;
}

// The keeper is asked with address bytes while the validator carries text; this converts with the
// validator codec, not the account one.
core::Bytes ValBytes(const keeper::Keeper& k, const st::Validator& v) {
  return must(k.ValidatorAddressCodec().StringToBytes(*v.OperatorAddress));
}

// The first entry with the creation height of a uniformly drawn one.
const st::UnbondingDelegationEntry& EntryOfDrawnHeight(const st::UnbondingDelegation& ubd, const simsx::XRand& r) {
  // Draws an entry but keeps only its height, as a cancel message names an entry by height. With
  // heights 5, 5 and 9, drawing the second entry returns the first, and height 5 is twice as
  // likely as 9. The record must have an entry. The search finds at least the drawn one, so its
  // result can be dereferenced. The reference points into the record and is valid only as long as
  // that is.
  const int64_t height =
      ubd.Entries[static_cast<size_t>(r.Intn(static_cast<int64_t>(ubd.Entries.size())))].CreationHeight;
  return *std::find_if(ubd.Entries.begin(), ubd.Entries.end(),
                       [&](const st::UnbondingDelegationEntry& e) { return e.CreationHeight == height; });
}

}  // namespace

// Draws one validator uniformly. With none to draw from, it marks a skip and returns a blank
// validator, which is not fit for use: its callers check the reporter before they read the address
// or the commission.
st::Validator randomValidator(const ft::Context& ctx, simsx::SimulationReporter& reporter, const keeper::Keeper& k,
                              const simsx::XRand& r) {
  auto vals = k.GetAllValidators(ctx);
  if (!vals || vals->empty()) {
    // A failed read and an empty list end in the same skip; the text tells them apart by showing
    // the error or <nil>.
    reporter.Skipf("unable to get validators or empty list: {}", vals ? std::string("<nil>") : vals.error().Message());
    return st::Validator();
  }
  return (*vals)[static_cast<size_t>(r.Intn(static_cast<int64_t>(vals->size())))];
}

// Only marks the skip. It can't stop the caller, who has to check the reporter afterwards.
void assertKeyUnused(const ft::Context& ctx, simsx::SimulationReporter& reporter, const keeper::Keeper& k,
                     const ft::PubKey& key) {
  if (k.GetValidatorByConsAddr(ctx, ft::GetConsAddress(key).Bytes())) reporter.Skip("cons key already used");
}

std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgCreateValidator>> MsgCreateValidatorFactory(KeeperPtr k) {
  return Factory<st::MsgCreateValidator>(
      [k](const core::RequestContext& rc, simsx::ChainDataSource& data,
          simsx::SimulationReporter& reporter) -> Answer<st::MsgCreateValidator> {
        const ft::Context ctx = ft::UnwrapSDKContext(rc);
        const simsx::XRand r = data.Rand();
        const std::string denom = must(k->BondDenom(ctx));
        // Accepts an account only if the lookup under its address finds no validator, because an
        // account can operate just one. The filters capture locals by reference, which is fine
        // here since they are used only within this call.
        auto withoutValidators = std::make_shared<simsx::SimAccountFilterFn>(
            [&](SimAccount& a) { return !k->GetValidator(ctx, a.Address.Bytes()); });
        // The consensus key has to be unused as well, and that is a separate index: an account may
        // be new as an operator while its key already belongs to a validator.
        auto withoutConsAddrUsed = std::make_shared<simsx::SimAccountFilterFn>([&](SimAccount& a) {
          return !k->GetValidatorByConsAddr(ctx, ft::GetConsAddress(*a.ConsKey->PubKey()).Bytes());
        });
        // The account must pass all three filters; the last one demands a balance in the bond
        // denomination, from which the self-delegation is taken. If none passes, the account is no
        // use, hence the check right after.
        SimAccount valOper =
            data.AnyAccount(reporter, {withoutValidators, withoutConsAddrUsed, simsx::WithDenomBalance(denom)});
        if (reporter.IsSkipped()) return {};
        auto pubKey = valOper.ConsKey->PubKey();
        assertKeyUnused(ctx, reporter, *k, *pubKey);
        if (reporter.IsSkipped()) return {};
        // Taken from the data source's view of the balance; the reporter is passed along so that a
        // failed draw can mark the skip.
        const Coin selfDelegation = valOper.LiquidBalance().RandSubsetCoin(reporter, denom);
        const st::Description description = RandomDescription(r);
        // The number counts hundredths, so 37 is a maximum of 0.37. The rate and the maximum
        // change are both drawn against it, which keeps them consistent with the limit.
        const math::LegacyDec maxRate = math::LegacyNewDecWithPrec(r.IntInRange(0, 100), 2);
        const math::LegacyDec rate = r.DecN(maxRate);
        const math::LegacyDec maxChange = r.DecN(maxRate);
        const std::string operatorText = must(k->ValidatorAddressCodec().BytesToString(valOper.Address.Bytes()));
        auto msg = st::NewMsgCreateValidator(operatorText, *pubKey, selfDelegation, description,
                                             st::NewCommissionRates(rate, maxRate, maxChange), math::OneInt());
        // The constructor can refuse the parts; its error text then becomes the reason for the
        // skip.
        if (!msg) {
          reporter.Skip(msg.error().Message());
          return {};
        }
        return {{valOper}, *msg};
      });
}

std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgDelegate>> MsgDelegateFactory(KeeperPtr k) {
  return Factory<st::MsgDelegate>([k](const core::RequestContext& rc, simsx::ChainDataSource& data,
                                      simsx::SimulationReporter& reporter) -> Answer<st::MsgDelegate> {
    const ft::Context ctx = ft::UnwrapSDKContext(rc);
    const simsx::XRand r = data.Rand();
    const std::string denom = must(k->BondDenom(ctx));
    const st::Validator val = randomValidator(ctx, reporter, *k, r);
    if (reporter.IsSkipped()) return {};
    // New shares are priced by the validator's rate of tokens to shares, so without a valid rate a
    // delegation can't be computed.
    if (val.InvalidExRate()) {
      reporter.Skip("validator's invalid exchange rate");
      return {};
    }
    // No filter here, unlike for a new validator: an account that already delegates, or operates a
    // validator, may delegate too.
    SimAccount sender = data.AnyAccount(reporter);
    const Coin amount = sender.LiquidBalance().RandSubsetCoin(reporter, denom);
    return {{sender}, st::NewMsgDelegate(sender.AddressBech32, *val.OperatorAddress, amount)};
  });
}

std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgUndelegate>> MsgUndelegateFactory(KeeperPtr k) {
  return Factory<st::MsgUndelegate>([k](const core::RequestContext& rc, simsx::ChainDataSource& data,
                                        simsx::SimulationReporter& reporter) -> Answer<st::MsgUndelegate> {
    const ft::Context ctx = ft::UnwrapSDKContext(rc);
    const simsx::XRand r = data.Rand();
    const std::string denom = must(k->BondDenom(ctx));
    const st::Validator val = randomValidator(ctx, reporter, *k, r);
    if (reporter.IsSkipped()) return {};
    const core::Bytes valBytes = ValBytes(*k, val);
    // Starts from the validator's delegations and not from an account, so the delegator found is
    // sure to have a stake with it.
    const std::vector<st::Delegation> dels = must(k->GetValidatorDelegations(ctx, valBytes));
    if (dels.empty()) {
      reporter.Skip("no delegation entries");
      return {};
    }
    const st::Delegation& del = dels[static_cast<size_t>(r.Intn(static_cast<int64_t>(dels.size())))];
    SimAccount delegator = data.GetAccount(reporter, del.DelegatorAddress);
    // Entries are limited per pair of delegator and validator; beyond the limit the chain would
    // refuse the message.
    if (must(k->HasMaxUnbondingDelegationEntries(ctx, delegator.Address.Bytes(), valBytes))) {
      reporter.Skipf("max unbondings");
      return {};
    }
    // Shares are turned into whole tokens, rounding down: a delegation worth 10.7 tokens allows at
    // most 10, and one worth 0.4 counts as nothing and is skipped.
    const math::Int totalBond = val.TokensFromShares(del.Shares).TruncateInt();
    if (!totalBond.IsPositive()) {
      reporter.Skip("total bond is negative");
      return {};
    }
    const math::Int amount = must(r.PositiveSDKIntn(totalBond));
    return {{delegator}, st::NewMsgUndelegate(del.DelegatorAddress, *val.OperatorAddress, Coin{denom, amount})};
  });
}

std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgEditValidator>> MsgEditValidatorFactory(KeeperPtr k) {
  return Factory<st::MsgEditValidator>([k](const core::RequestContext& rc, simsx::ChainDataSource& data,
                                           simsx::SimulationReporter& reporter) -> Answer<st::MsgEditValidator> {
    const ft::Context ctx = ft::UnwrapSDKContext(rc);
    const simsx::XRand r = data.Rand();
    const st::Validator val = randomValidator(ctx, reporter, *k, r);
    if (reporter.IsSkipped()) return {};
    // Drawn against the validator's own maximum, which an edit can't raise.
    const math::LegacyDec newRate = r.DecN(val.Commission->CommissionRates.MaxRate);
    // A returned error means that the new rate is refused. The block time is part of the question,
    // so the same rate may be accepted in a later block.
    if (val.Commission->ValidateNewRate(newRate, simsx::BlockTime(rc))) {
      reporter.Skip("invalid commission rate");
      return {};
    }
    // An operator's account and its validator address are the same bytes, so the signer is found
    // directly from the validator.
    SimAccount valOper = data.GetAccountbyAccAddr(reporter, ValBytes(*k, val));
    const st::Description description = RandomDescription(r);
    // The empty optional leaves the minimum self-delegation out of the edit.
    return {{valOper}, st::NewMsgEditValidator(*val.OperatorAddress, description, newRate, std::nullopt)};
  });
}

std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgBeginRedelegate>> MsgBeginRedelegateFactory(KeeperPtr k) {
  return Factory<st::MsgBeginRedelegate>([k](const core::RequestContext& rc, simsx::ChainDataSource& data,
                                             simsx::SimulationReporter& reporter) -> Answer<st::MsgBeginRedelegate> {
    const ft::Context ctx = ft::UnwrapSDKContext(rc);
    const std::string denom = must(k->BondDenom(ctx));
    // Checked before anything is drawn, so this skip uses up no randomness.
    if (!data.IsSendEnabledDenom(denom)) {
      reporter.Skip("bond denom send not enabled");
      return {};
    }
    const simsx::XRand r = data.Rand();
    std::vector<st::Validator> vals = must(k->GetAllValidators(ctx));
    // Source and destination must differ, which takes at least two validators; the redraw further
    // down relies on this too.
    if (vals.size() < 2) {
      reporter.Skip("insufficient number of validators");
      return {};
    }
    // A copy, not a reference into the list: the list may be filtered below, while the source is
    // still needed for the message.
    const st::Validator src = simsx::OneOf(r.Source(), vals);
    const core::Bytes srcBytes = ValBytes(*k, src);
    const std::vector<st::Delegation> dels = must(k->GetValidatorDelegations(ctx, srcBytes));
    if (dels.empty()) {
      reporter.Skip("no delegations");
      return {};
    }
    const st::Delegation del = simsx::OneOf(r.Source(), dels);
    const math::Int totalBond = src.TokensFromShares(del.Shares).TruncateInt();
    if (!totalBond.IsPositive()) {
      reporter.Skip("total bond is negative");
      return {};
    }
    auto amount = r.PositiveSDKIntn(totalBond);
    if (!amount || amount->IsZero()) {
      reporter.Skip("unable to generate positive amount");
      return {};
    }
    // Something has to stay with the source: of 10 tokens up to 9 may move, and a draw of all 10
    // is skipped.
    if (totalBond.Sub(*amount).IsZero()) {
      reporter.Skip("can not redelegate all");
      return {};
    }
    // The amount is converted to shares and back. Rounding on the way can turn a small amount into
    // less than one token, which would move nothing.
    const math::LegacyDec shares = must(src.SharesFromTokens(*amount));
    if (src.TokensFromShares(shares).TruncateInt().IsZero()) {
      reporter.Skip("shares truncate to zero");
      return {};
    }
    const core::Bytes delBytes = must(data.AddressCodec().StringToBytes(del.DelegatorAddress));
    // Stake that is still arriving at the source from another redelegation can't be passed on, so
    // the delegator is checked as a receiver at the source.
    if (must(k->HasReceivingRedelegation(ctx, delBytes, srcBytes))) {
      reporter.Skip("receiving redelegation is not allowed");
      return {};
    }
    SimAccount delegator = data.GetAccountbyAccAddr(reporter, delBytes);
    if (reporter.IsSkipped()) return {};
    // Drawn from the whole list first. Only if the source comes up is it removed and the draw
    // repeated, so the number of draws depends on the outcome. With at least two validators one is
    // left for the second draw.
    st::Validator dst = simsx::OneOf(r.Source(), vals);
    if (dst.Equal(src)) {
      std::erase_if(vals, [&](const st::Validator& v) { return v.Equal(src); });
      dst = simsx::OneOf(r.Source(), vals);
    }
    if (dst.InvalidExRate()) {
      reporter.Skip("invalid delegation rate");
      return {};
    }
    // The limit applies to delegator, source and destination together, so it can be checked only
    // once the destination is settled.
    if (must(k->HasMaxRedelegationEntries(ctx, delBytes, srcBytes, ValBytes(*k, dst)))) {
      reporter.Skip("maximum redelegation entries reached");
      return {};
    }
    return {{delegator}, st::NewMsgBeginRedelegate(del.DelegatorAddress, *src.OperatorAddress, *dst.OperatorAddress,
                                                   Coin{denom, *amount})};
  });
}

std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgCancelUnbondingDelegation>> MsgCancelUnbondingDelegationFactory(
    KeeperPtr k) {
  return Factory<st::MsgCancelUnbondingDelegation>(
      [k](const core::RequestContext& rc, simsx::ChainDataSource& data,
          simsx::SimulationReporter& reporter) -> Answer<st::MsgCancelUnbondingDelegation> {
        const ft::Context ctx = ft::UnwrapSDKContext(rc);
        const simsx::XRand r = data.Rand();
        const st::Validator val = randomValidator(ctx, reporter, *k, r);
        if (reporter.IsSkipped()) return {};
        // Covers two cases under one comment: an invalid exchange rate is also reported as a
        // jailed validator.
        if (val.IsJailed() || val.InvalidExRate()) {
          reporter.Skip("validator is jailed");
          return {};
        }
        const core::Bytes valBytes = ValBytes(*k, val);
        // The delegator is the validator's own operator, so this factory cancels only the
        // unbonding of a self-delegation. Most validators may have none, which makes a skip
        // likely.
        SimAccount valOper = data.GetAccountbyAccAddr(reporter, valBytes);
        auto ubd = k->GetUnbondingDelegation(ctx, valOper.Address.Bytes(), valBytes);
        // A stored record always has an entry; one without counts as none.
        if (!ubd || ubd->Entries.empty()) {
          reporter.Skip("no unbonding delegation");
          return {};
        }
        // A reference into the record, which stays in place until the message has been built.
        const st::UnbondingDelegationEntry& entry = EntryOfDrawnHeight(*ubd, r);
        // Only an entry that completed before the block's time is skipped; one that completes
        // exactly at that time goes on.
        if (entry.CompletionTime < simsx::BlockTime(rc)) {
          reporter.Skip("unbonding delegation is already processed");
          return {};
        }
        if (!entry.Balance.IsPositive()) {
          reporter.Skip("delegator receiving balance is negative");
          return {};
        }
        // The amount may come out as zero, which is skipped, so a cancellation covers part of the
        // entry's balance or all of it.
        const math::Int amount = r.Amount(entry.Balance);
        if (amount.IsZero()) {
          reporter.Skip("cancelBondAmt amount is zero");
          return {};
        }
        // The entry is named by its creation height and not by its position, which is why the one
        // returned is the first with that height.
        return {{valOper},
                st::NewMsgCancelUnbondingDelegation(valOper.AddressBech32, *val.OperatorAddress, entry.CreationHeight,
                                                    Coin{must(k->BondDenom(ctx)), amount})};
      });
}

// Registers the six factories, all sharing one keeper. The weight source is asked by name and
// given a default. With the defaults, which add up to 505, an edit has a weight of 5 and is chosen
// about once in a hundred times; each of the others has 100.
void WeightedOperationsX(simsx::WeightSource& weights, simsx::Registry& reg, KeeperPtr k) {
  reg.Add(weights.Get(WeightMsgCreateValidator, 100), MsgCreateValidatorFactory(k));
  reg.Add(weights.Get(WeightMsgDelegate, 100), MsgDelegateFactory(k));
  reg.Add(weights.Get(WeightMsgUndelegate, 100), MsgUndelegateFactory(k));
  reg.Add(weights.Get(WeightMsgEditValidator, 5), MsgEditValidatorFactory(k));
  reg.Add(weights.Get(WeightMsgBeginRedelegate, 100), MsgBeginRedelegateFactory(k));
  reg.Add(weights.Get(WeightMsgCancelUnbondingDelegation, 100), MsgCancelUnbondingDelegationFactory(k));
}

}  // namespace framework::x::staking::simulation
