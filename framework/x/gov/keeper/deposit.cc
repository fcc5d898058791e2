// Deposits: their checks, adding them, and the three ways they leave the
// governance account (refund, burn, the cancellation charge).
#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/types/coin_proto.h"
#include "framework/types/errors.h"
#include "framework/types/events.h"
#include "framework/x/gov/keeper/keeper.h"
#include "framework/x/gov/types/errors.h"
#include "framework/x/gov/types/keys.h"

namespace framework::x::gov::keeper {

namespace gt = ::framework::x::gov::types;

namespace {

inline constexpr char kDistributionModule[] = "distribution";

errors::Result<Coins> ProtoCoins(const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>& c) {
  return framework::types::CoinsFromProto(c);
}

// The coin set with the product of each amount and the ratio, rounded by
// `round`; zero results are dropped.
template <class Round>
Coins Scale(const Coins& coins, const LegacyDec& ratio, Round&& round) {
  Coins out;
  for (const auto& c : coins) {
    Int amount = round(ratio.MulInt(c.Amount));
    // Coins keep the order of the input, so a sorted set stays sorted after scaling.
    if (!amount.IsZero()) out.push_back(Coin{c.Denom, std::move(amount)});
  }
  return out;
}

}  // namespace

// Checks the coins offered when a proposal is submitted. The coin set itself is checked even when
// the ratio is zero and no minimum applies.
errors::Error Keeper::validateInitialDeposit(const Context&, const v1::Params& params, const Coins& initial,
                                             bool expedited) const {
  if (!initial.IsValid() || initial.IsAnyNegative()) {
    return framework::types::ErrInvalidCoins.Wrap(initial.String());
  }
  auto ratio = math::LegacyNewDecFromStr(params.min_initial_deposit_ratio());
  if (!ratio) return ratio.error();
  if (ratio->IsZero()) return {};
  auto min = ProtoCoins(expedited ? params.expedited_min_deposit() : params.min_deposit());
  if (!min) return min.error();
  // RoundInt takes halves to the even number: at ratio 0.01 a minimum of 150 gives 1.5 and asks
  // for 2, while 250 gives 2.5 and also asks for 2. Every denomination of the scaled minimum must
  // be covered, unlike the threshold in AddDeposit, where one is enough.
  const Coins scaled = Scale(*min, *ratio, [](const LegacyDec& d) { return d.RoundInt(); });
  if (!initial.IsAllGTE(scaled)) {
    return gt::ErrMinDepositTooSmall.Wrapf("was ({}), need ({})", initial.String(), scaled.String());
  }
  return {};
}

// The accepted denominations are those of the regular minimum, also for expedited proposals. An
// empty amount passes, as there is nothing to compare.
errors::Error Keeper::validateDepositDenom(const Context&, const v1::Params& params, const Coins& amount) const {
  std::vector<std::string> accepted;
  for (const auto& c : params.min_deposit()) accepted.push_back(c.denom());
  for (const auto& c : amount) {
    if (std::find(accepted.begin(), accepted.end(), c.Denom) == accepted.end()) {
      return gt::ErrInvalidDepositDenom.Wrapf("deposited {}, but gov accepts only the following denom(s): [{}]",
                                              amount.String(), fmt::join(accepted, " "));
    }
  }
  return {};
}

// Returns true only when this deposit starts the voting period. Status, denominations and
// threshold are checked before coins move; an error after the transfer undoes nothing here, so the
// caller has to drop the writes made on ctx.
errors::Result<bool> Keeper::AddDeposit(const Context& ctx, uint64_t proposal_id, const AccAddress& depositor,
                                        const Coins& amount) const {
  auto proposal = Proposals.Get(ctx, proposal_id);
  if (!proposal) return errors::Fail(proposal.error());
  const auto status = proposal->Record.status();
  if (status != v1::gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD && status != v1::gpb::PROPOSAL_STATUS_VOTING_PERIOD) {
    return errors::Fail(gt::ErrInactiveProposal.Wrapf("{}", proposal_id));
  }
  auto params = Params.Get(ctx);
  if (!params) return errors::Fail(params.error());
  auto min = ProtoCoins(proposal->GetMinDepositFromParams(*params));
  if (!min) return errors::Fail(min.error());
  auto ratio = math::LegacyNewDecFromStr(params->min_deposit_ratio());
  if (!ratio) return errors::Fail(ratio.error());
  if (auto err = validateDepositDenom(ctx, *params, amount)) return errors::Fail(err);

  // One denomination reaching its truncated threshold is enough. With a minimum of 1000stake and
  // 500token at 0.01 the thresholds are 10stake and 5token: 9stake with 4token fails, 5token alone
  // passes. A zero ratio skips the check, which lets an empty deposit through.
  if (!ratio->IsZero()) {
    std::vector<std::string> needed;
    bool reached = false;
    for (const auto& c : *min) {
      const Int threshold = ratio->MulInt(c.Amount).TruncateInt();
      needed.push_back(threshold.String() + c.Denom);
      if (amount.AmountOf(c.Denom).GTE(threshold)) {
        reached = true;
        break;
      }
    }
    if (!reached) {
      return errors::Fail(gt::ErrMinDepositTooSmall.Wrapf("received {} but need at least one of the following: {}",
                                                          amount.String(), fmt::join(needed, ",")));
    }
  }

  if (auto err = bankKeeper_->SendCoinsFromAccountToModule(ctx, depositor, kModuleName, amount)) {
    return errors::Fail(err);
  }
  auto total = ProtoCoins(proposal->Record.total_deposit());
  if (!total) return errors::Fail(total.error());
  const Coins new_total = framework::types::NewCoins(*total).Add(amount);
  proposal->Record.clear_total_deposit();
  framework::types::CoinsToProto(new_total, proposal->Record.mutable_total_deposit());
  // The new total is stored first, so the proposal handed to ActivateVotingPeriod already carries
  // it.
  if (auto err = SetProposal(ctx, *proposal)) return errors::Fail(err);

  bool activated = false;
  // Uses the status read at the start, so a deposit made during voting cannot start the period
  // again. Every denomination of the minimum must be reached by the running total: 100stake held
  // plus 50stake now meets 150stake.
  if (status == v1::gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD && new_total.IsAllGTE(*min)) {
    if (auto err = ActivateVotingPeriod(ctx, *proposal)) return errors::Fail(err);
    activated = true;
  }

  const PairKey key(proposal_id, depositor);
  // Each depositor has one record per proposal, and later deposits are added to its amount.
  Deposit record;
  auto existing = Deposits.Get(ctx, key);
  if (existing) {
    auto held = ProtoCoins(existing->amount());
    if (!held) return errors::Fail(held.error());
    record = std::move(*existing);
    record.clear_amount();
    framework::types::CoinsToProto(framework::types::NewCoins(*held).Add(amount), record.mutable_amount());
  } else if (errors::Is(existing.error(), collections::ErrNotFound)) {
    // Only a missing record starts a new one; another read error is returned, so that an existing
    // amount is not overwritten.
    record.set_proposal_id(proposal_id);
    record.set_depositor(depositor.String());
    framework::types::CoinsToProto(amount, record.mutable_amount());
  } else {
    return errors::Fail(existing.error());
  }

  // The hook runs before the record is stored, so it reads the depositor's earlier amount, or no
  // record on a first deposit, while the coins and the proposal's total have already changed. Its
  // error ends the call before the event and the record.
  if (auto err = Hooks().AfterProposalDeposit(ctx, proposal_id, depositor)) return errors::Fail(err);
  ctx.EventManager()->EmitEvent(framework::types::NewEvent(
      gt::EventTypeProposalDeposit, {{gt::AttributeKeyDepositor, depositor.String()},
                                     {gt::AttributeKeyAmount, amount.String()},
                                     {gt::AttributeKeyProposalID, std::to_string(proposal_id)}}));
  if (auto err = SetDeposit(ctx, record)) return errors::Fail(err);
  return activated;
}

// Splits each deposit into a refund and a charge, sends the refunds one by one and moves the
// collected charge once at the end. An empty destination burns it, the distribution module's
// address puts it in the community pool, and another address receives it as a plain transfer.
errors::Error Keeper::ChargeDeposit(const Context& ctx, uint64_t proposal_id, const std::string& dest_address,
                                    const std::string& ratio_text) const {
  auto ratio = math::LegacyNewDecFromStr(ratio_text);
  // Validated whenever the parameters are set.
  if (!ratio) throw errors::Panic(ratio.error());
  auto deposits = GetDeposits(ctx, proposal_id);
  if (!deposits) return deposits.error();

  const auto& codec = authKeeper_->AddressCodec();
  Coins charge;
  for (const auto& d : *deposits) {
    auto depositor = codec.StringToBytes(d.depositor());
    if (!depositor) return depositor.error();
    auto amount = ProtoCoins(d.amount());
    if (!amount) return amount.error();
    Coins refund;
    for (const auto& c : *amount) {
      // The charge is truncated per deposit and the depositor keeps the remainder: 7stake at 0.5
      // charges 3 and returns 4. Two deposits of 1stake are charged nothing, though half of their
      // sum would be 1.
      const Int charged = ratio->MulInt(c.Amount).TruncateInt();
      const Int rest = c.Amount.Sub(charged);
      if (!rest.IsZero()) refund = refund.Add(Coin{c.Denom, rest});
      if (!charged.IsZero()) charge = charge.Add(Coin{c.Denom, charged});
    }
    const AccAddress to(*depositor);
    if (!refund.IsZero()) {
      if (auto err = bankKeeper_->SendCoinsFromModuleToAccount(ctx, kModuleName, to, refund)) return err;
    }
    // The record goes even when nothing was refunded, as with ratio 1. Removing it inside the loop
    // is possible because GetDeposits returned copies.
    if (auto err = Deposits.Remove(ctx, PairKey(proposal_id, to))) return err;
  }

  // Returning here leaves the destination undecoded, so a malformed address is an error only when
  // there is something to charge.
  if (charge.IsZero()) return {};
  const auto distribution = authKeeper_->GetModuleAddress(kDistributionModule);
  if (dest_address.empty()) return bankKeeper_->BurnCoins(ctx, kModuleName, charge);
  // Without a distribution account the destination is treated like any other address.
  if (distribution) {
    auto text = codec.BytesToString(distribution->Bytes());
    if (text && *text == dest_address) {
      const auto gov = ModuleAccountAddress();
      return distrKeeper_->FundCommunityPool(ctx, charge, gov ? *gov : AccAddress());
    }
  }
  // The refunds are already sent when this fails; the caller has to discard them with the branch.
  auto dest = codec.StringToBytes(dest_address);
  if (!dest) return dest.error();
  return bankKeeper_->SendCoinsFromModuleToAccount(ctx, kModuleName, AccAddress(*dest), charge);
}

// Pays to the address in the record's key, so the depositor text is not decoded again. The first
// failure ends the loop and leaves earlier refunds on ctx.
errors::Error Keeper::RefundAndDeleteDeposits(const Context& ctx, uint64_t proposal_id) const {
  return IterateDeposits(ctx, proposal_id, [&](const PairKey& key, const Deposit& d) -> errors::Result<bool> {
    auto amount = ProtoCoins(d.amount());
    if (!amount) return errors::Fail(amount.error());
    if (auto err = bankKeeper_->SendCoinsFromModuleToAccount(ctx, kModuleName, key.K2(), *amount)) {
      return errors::Fail(err);
    }
    if (auto err = Deposits.Remove(ctx, key)) return errors::Fail(err);
    return false;
  });
}

// Sums the amounts while deleting the records, then burns them in one call; an error in the loop
// returns before the burn.
errors::Error Keeper::DeleteAndBurnDeposits(const Context& ctx, uint64_t proposal_id) const {
  Coins sum;
  auto err = IterateDeposits(ctx, proposal_id, [&](const PairKey& key, const Deposit& d) -> errors::Result<bool> {
    auto amount = ProtoCoins(d.amount());
    if (!amount) return errors::Fail(amount.error());
    sum = sum.Add(*amount);
    if (auto e = Deposits.Remove(ctx, key)) return errors::Fail(e);
    return false;
  });
  if (err) return err;
  // Asked of the bank even when empty.
  return bankKeeper_->BurnCoins(ctx, kModuleName, sum);
}

// The key is built from the record's own fields, so the two cannot disagree. The stored record is
// replaced, so the amount must already be the depositor's full sum.
errors::Error Keeper::SetDeposit(const Context& ctx, const Deposit& deposit) const {
  auto depositor = authKeeper_->AddressCodec().StringToBytes(deposit.depositor());
  if (!depositor) return depositor.error();
  return Deposits.Set(ctx, PairKey(deposit.proposal_id(), AccAddress(*depositor)), deposit);
}

// A proposal without deposits gives an empty vector, not an error.
errors::Result<std::vector<Deposit>> Keeper::GetDeposits(const Context& ctx, uint64_t proposal_id) const {
  std::vector<Deposit> out;
  auto err = IterateDeposits(ctx, proposal_id, [&](const PairKey&, const Deposit& d) -> errors::Result<bool> {
    out.push_back(d);
    return false;
  });
  if (err) return errors::Fail(err);
  return out;
}

// The callback returns true to stop early, which counts as success; its error also stops the loop
// and is returned. Changes it makes to later records are not seen, since the copies were taken
// beforehand.
errors::Error Keeper::IterateDeposits(
    const Context& ctx, uint64_t proposal_id,
    const std::function<errors::Result<bool>(const PairKey&, const Deposit&)>& cb) const {
  // The records are read before the callback runs, so a callback may remove
  // the record it was given.
  std::vector<std::pair<PairKey, Deposit>> records;
  const auto range = collections::NewPrefixedPairRange<uint64_t, AccAddress>(proposal_id);
  auto err = Deposits.Walk(ctx, &range, [&](const PairKey& k, const Deposit& d) -> errors::Result<bool> {
    records.emplace_back(k, d);
    return false;
  });
  if (err) return err;
  for (const auto& [k, d] : records) {
    auto stop = cb(k, d);
    if (!stop) return stop.error();
    if (*stop) break;
  }
  return {};
}

}  // namespace framework::x::gov::keeper
